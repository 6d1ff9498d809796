import type { WordTable } from '../en';

const external: WordTable = { openInBrowser: 'Abrir en el navegador', copyLink: 'Copiar enlace' };
export default external;
