import type { WordTable } from '../en';

const launcher: WordTable = {
  community: 'Ejemplos',
  title: 'Proyectos',
  empty: 'Aún no hay proyectos.',
  open: 'Abrir',
  missing: 'No encontrado',
  reveal: 'Mostrar en {fileManager}',
  trash: 'Mover a {trash}',
  collapseSidebar: 'Ocultar la barra lateral',
  expandSidebar: 'Mostrar la barra lateral',
  folderEmpty: 'Esta carpeta está vacía',
  folders: 'Carpetas',
  home: 'Inicio',
  import: 'Importar',
  navLabel: 'Biblioteca',
  noFolders: 'Aún no hay carpetas',
  projectsEmpty: 'Aún no hay nada: empieza a crear arriba',
  recent: 'Recientes',
  recentEmpty: 'Los proyectos que abras aparecerán aquí',
  results: 'Resultados de la búsqueda',
  searchPlaceholder: 'Buscar proyectos y carpetas',
  startCreate: 'Empezar a crear',
  startCreateIn: 'Empezar a crear en «{name}»',
  tabMissing: 'No disponibles',
  works: 'Mis películas',
};
export default launcher;
