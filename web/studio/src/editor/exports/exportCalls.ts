// The export routes as the export center and the export tray call them: the project's list, a
// start of one ask or of a batch into one folder, and a job's cancel, reveal and open.
import { apiCall } from '../../lib/api';
import type { ExportJob, ProjectSizes } from './exportAsks';

const enc = encodeURIComponent;

/** What the export list tells besides the jobs. */
export type ExportList = {
  exports?: ExportJob[]; folder?: string; subtitles?: number; project?: ProjectSizes;
  can?: Record<string, boolean>; drafts?: { jianying?: boolean; capcut?: boolean };
};

export const listExports = (project: string) => apiCall<ExportList>(`projects/${enc(project)}/exports`);

/** Starts one ask, into `folder` when one is given; the started job. */
export async function startExport(project: string, ask: Record<string, unknown>, folder: string): Promise<ExportJob[]> {
  const json = folder.trim() ? { ...ask, folder: folder.trim() } : ask;
  const r = await apiCall<{ export?: ExportJob }>(`projects/${enc(project)}/exports`, { method: 'POST', json });
  return r.export ? [r.export] : [];
}

/** Starts the asks as one batch into one folder, all or none; the started jobs. */
export async function startBatch(project: string, asks: Record<string, unknown>[], folder: string): Promise<ExportJob[]> {
  const json = folder.trim() ? { jobs: asks, folder: folder.trim() } : { jobs: asks };
  const r = await apiCall<{ exports?: ExportJob[] }>(`projects/${enc(project)}/exports`, { method: 'POST', json });
  return Array.isArray(r.exports) ? r.exports : [];
}

/** Stops a waiting or running job, or shows or opens a finished one's output. */
export function actOnJob(project: string, job: string, what: 'reveal' | 'open' | 'cancel'): Promise<unknown> {
  return what === 'cancel'
    ? apiCall(`projects/${enc(project)}/exports/${enc(job)}`, { method: 'DELETE' })
    : apiCall(`projects/${enc(project)}/exports/${enc(job)}/${what}`, { method: 'POST' });
}
