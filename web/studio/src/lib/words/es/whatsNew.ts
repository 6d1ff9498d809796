import type { WordTable } from '../en';

const whatsNew: WordTable = {
  title: 'Novedades de Frindlewick {version}',
  lead: 'Esto es lo que cambia en esta versión.',
  pool: 'La biblioteca de medios muestra cada página como una imagen, dibujada como la muestra su primer clip.',
  viewer: 'Las páginas se reproducen, pausan y recorren en el visor de medios, con su tiempo.',
  menus: 'Los menús se cierran con Escape o un clic fuera, y todos los campos siguen el tema oscuro.',
  installer: 'Instalar el componente de conexión de un agente pregunta antes de ejecutarse.',
  faster: 'Las imágenes de las páginas ya no retrasan las ediciones ni los pegados mientras se dibujan.',
  close: 'Entendido',
};
export default whatsNew;
