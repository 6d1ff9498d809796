// The engine's own lines of the diagnostics report in the editor's language. The studio's report
// keeps the engine's checks as the command line's `frindlewick doctor` prints them (in Chinese);
// the report shown in the settings reads them in the person's words. What is copied or put in a
// diagnostics archive stays the studio's own text.
//
//   <pre>{reportInWords(doctor.text, t)}</pre>

import { format, type WordsIn } from '../../lib/words';
import type { Words } from '../../lib/words';

const k = (name: WordsIn<'settings.report.engine'>) => `settings.report.engine.${name}` as const;

/** The report text with the engine's fixed phrases given in the editor's words. */
export function reportInWords(text: string, t: Words): string {
  // The lines under "需修:" name their row and what to do, joined by a colon in the language's way.
  const fixes = /^需修:$/m.exec(text);
  if (fixes) {
    const tail = text.slice(fixes.index).replace(/^(\s+[^\s:]+):(?=\S)/gm, (_, row: string) => `${row}${t(k('colon'))}`);
    text = text.slice(0, fixes.index) + tail;
  }
  return text
    .replace(/^(\s*Frindlewick\s+\S+)\(Studio 内嵌;run as (\S+)\)$/m, (_, head: string, name: string) => `${head}${format(t(k('embedded')), { name })}`)
    .replace(/^需修:$/m, t(k('toFix')))
    .replace(/未在 PATH 上找到/g, t(k('notOnPath')))
    .replace(/安装 ffmpeg\(需含 ([^)]*)\):(\S*)/g, (_, name: string, url: string) => format(t(k('installFfmpeg')), { name, url }))
    .replace(/^(\S*\s+Browser\s+)无法启动$/m, (_, head: string) => `${head}${t(k('cannotStart'))}`)
    .replace(/影片以软件渲染绘制\(未用显卡\),预览与渲染都会很慢:更新显卡驱动/g, t(k('software')))
    .replace(/引擎无法写入 (.*?):请给账户对该目录的写权限/g, (_, folder: string) => format(t(k('cannotWrite')), { folder }))
    .replace(/\(不可写:(.*)\)$/gm, (_, reason: string) => format(t(k('notWritableBecause')), { reason }))
    .replace(/\(不可写\)/g, t(k('notWritable')));
}
