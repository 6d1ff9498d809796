// The skill gallery's reading of the skill list: the language a title is shown in, the search, the
// list answer read defensively and the cover checks made before anything is sent.
import { describe, expect, it } from 'vitest';
import { coverRefusal, pickLanguage, readSkillList, skillFace, skillMatches, type GallerySkill } from '../../src/editor/skills/skills';

const skill = (over: Partial<GallerySkill> = {}): GallerySkill => ({
  name: 'whiteboard', description: 'Draws an explainer on a board.', source: 'official', scripts: 0,
  title: { en: 'Whiteboard', 'zh-CN': '白板讲解' }, summary: { en: 'Explain on a board while a voice talks' }, details: {}, installed: false, off: false, ...over,
});

describe('the skill gallery', () => {
  it('shows a title in the language asked, a kin region of it, English, any language, then the name', () => {
    const map = { en: 'Board', 'zh-CN': '白板', 'pt-BR': 'Quadro' };
    expect([
      pickLanguage(map, 'zh-CN'), pickLanguage(map, 'zh'), pickLanguage(map, 'pt-PT'), pickLanguage(map, 'ko'),
      pickLanguage({ ja: 'ボード', es: 'Pizarra' }, 'ko'), pickLanguage({}, 'en'),
    ]).toEqual(['白板', '白板', 'Quadro', 'Board', 'Pizarra', '']);
    expect(skillFace(skill(), 'ko')).toEqual({ title: 'Whiteboard', summary: 'Explain on a board while a voice talks' });
    expect(skillFace(skill({ title: {}, summary: {} }), 'zh-CN')).toEqual({ title: 'whiteboard', summary: 'Draws an explainer on a board.' });
  });

  it('finds a skill by every word of the search in its name, shown title or summary, or its English ones', () => {
    const s = skill();
    const found = (q: string, lang = 'zh-CN') => skillMatches(s, lang, q);
    expect([found(''), found('  '), found('WHITE'), found('白板'), found('voice board'), found('explain'), found('voice piano'), found('keynote')])
      .toEqual([true, true, true, true, true, true, false, false]);
  });

  it('reads the list answer, leaving out entries it cannot show', () => {
    const r = readSkillList({
      mine: '/home/ann/Skills',
      skills: [
        { name: 'own', source: 'mine', scripts: 2, shown: { title: { en: 'Own', ja: 7 }, summary: {} }, origin: { from: 'link', address: 'https://github.com/a/b' }, installed: true, off: true },
        { name: 'strange', source: 'elsewhere' }, { source: 'mine' }, 'text',
      ],
    });
    expect(r.mine).toBe('/home/ann/Skills');
    expect(r.skills).toHaveLength(1);
    expect(r.skills[0]).toMatchObject({ name: 'own', scripts: 2, title: { en: 'Own' }, summary: {}, origin: { from: 'link', address: 'https://github.com/a/b' }, installed: true, off: true });
    expect(readSkillList(null)).toEqual({ skills: [], mine: '' });
  });

  it('refuses a cover over 5 MB or of another kind before sending it', () => {
    const mb = 1024 * 1024;
    expect([
      coverRefusal({ size: 5 * mb, type: 'image/png' }), coverRefusal({ size: 5 * mb + 1, type: 'image/jpeg' }),
      coverRefusal({ size: 10, type: 'image/gif' }), coverRefusal({ size: 10, type: '' }),
    ]).toEqual([null, 'size', 'type', null]);
  });
});
