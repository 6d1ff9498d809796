// The page's style rules: reading them and matching them to elements.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).

// Splits a list at its own commas (or another separator), not those inside brackets or quotes.
export function splitTop(text, sep) {
  var out = [], depth = 0, quote = null, cur = '';
  for (var i = 0; i < text.length; i++) {
    var ch = text[i];
    if (quote) {
      if (ch === '\\') { cur += ch + (text[++i] || ''); continue; }
      if (ch === quote) quote = null;
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '(' || ch === '[') depth++;
    else if (ch === ')' || ch === ']') depth--;
    else if (ch === sep && depth === 0) { out.push(cur.trim()); cur = ''; continue; }
    cur += ch;
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}
function declsOf(css) {
  return splitTop(css, ';').map(function (d) {
    var i = d.indexOf(':');
    return i < 0 ? null : [d.slice(0, i).trim(), d.slice(i + 1).trim()];
  }).filter(Boolean);
}
// A page's rules are of its own window's classes, not the film's.
export function ruleIs(r, name) {
  return !!r && !!r.constructor && r.constructor.name === name;
}
export function readRules(rules) {
  try {
    return Array.from(rules);
  } catch (e) {
    return [];
  }
}
export function sheetRules(sheet) {
  try {
    return sheet.cssRules; // another origin's sheet refuses
  } catch (e) {
    return null;
  }
}
function walkRules(rules, sheet, within, parentSel, out) {
  readRules(rules).forEach(function (r) {
    if (ruleIs(r, 'CSSImportRule')) {
      var inner = r.styleSheet && sheetRules(r.styleSheet);
      if (inner) walkRules(inner, sheet, within, parentSel, out);
      return;
    }
    if (ruleIs(r, 'CSSStyleRule')) {
      var parts = splitTop(r.selectorText, ',');
      if (parentSel) {
        parts = parts.map(function (p) {
          return p.indexOf('&') >= 0 ? p.replace(/&/g, ':is(' + parentSel + ')') : ':is(' + parentSel + ') ' + p;
        });
      }
      var body = r.style.cssText;
      out.push({ sheet: sheet, within: within, parts: parts, decls: declsOf(body), style: r.style });
      if (r.cssRules && r.cssRules.length) walkRules(r.cssRules, sheet, within, parts.join(', '), out);
      return;
    }
    if (r.cssRules && /^@(media|supports|layer|container)\b/i.test(r.cssText)) {
      walkRules(r.cssRules, sheet, within.concat([r.cssText.slice(0, r.cssText.indexOf('{')).trim()]), parentSel, out);
    }
  });
}
// Every readable style rule of the page, in order, with its sheet's place and its at-rules.
export function styleRules(doc) {
  var out = [];
  Array.from(doc.styleSheets).forEach(function (sheet, i) {
    var rules = sheetRules(sheet);
    if (rules) walkRules(rules, i, [], null, out);
  });
  return out;
}
var PSEUDO = /(::?(?:before|after|first-line|first-letter)|::[a-z-]+(?:\([^)]*\))?)$/i;
export function splitPseudo(part) {
  var m = PSEUDO.exec(part);
  if (!m) return { base: part, pseudo: null };
  if (m[1].charAt(1) !== ':' && !/^:(before|after|first-line|first-letter)$/i.test(m[1])) return { base: part, pseudo: null };
  var base = part.slice(0, m.index).trim();
  return { base: base === '' || /[>+~ ]$/.test(base) ? base + '*' : base, pseudo: '::' + m[1].replace(/^::?/, '') };
}
export function matches(el, sel) {
  try {
    return el.matches(sel);
  } catch (e) {
    return false;
  }
}
// The specificity of a selector as [ids, classes and the like, types].
export function weightOf(sel) {
  var w = [0, 0, 0];
  var add = function (x) { w[0] += x[0]; w[1] += x[1]; w[2] += x[2]; };
  var heavier = function (a, b) { return (a[0] - b[0] || a[1] - b[1] || a[2] - b[2]) >= 0 ? a : b; };
  var heaviest = function (list) { return splitTop(list, ',').map(weightOf).reduce(heavier, [0, 0, 0]); };
  var s = sel;
  var re = /:(is|not|has|matches|-webkit-any|where|nth-child|nth-last-child)\(/gi;
  var m;
  var rest = '';
  var last = 0;
  while ((m = re.exec(s))) {
    var start = m.index + m[0].length, depth = 1, i = start;
    for (; i < s.length && depth; i++) {
      if (s[i] === '(') depth++;
      else if (s[i] === ')') depth--;
    }
    var arg = s.slice(start, i - 1);
    var name = m[1].toLowerCase();
    rest += s.slice(last, m.index);
    if (name === 'nth-child' || name === 'nth-last-child') {
      add([0, 1, 0]);
      var of = /\bof\b(.*)$/i.exec(arg);
      if (of) add(heaviest(of[1]));
    } else if (name !== 'where') add(heaviest(arg));
    last = i;
    re.lastIndex = i;
  }
  rest += s.slice(last);
  rest = rest.replace(/"[^"]*"|'[^']*'/g, '');
  add([(rest.match(/#[\w-]+/g) || []).length, 0, 0]);
  add([0, (rest.match(/\.[\w-]+|\[[^\]]*\]|:(?!:)(?!before\b|after\b|first-line\b|first-letter\b)[\w-]+(\([^)]*\))?/gi) || []).length, 0]);
  add([0, 0, (rest.replace(/\[[^\]]*\]/g, '').match(/(^|[\s>+~(])[a-z][\w-]*|::[\w-]+|:(before|after|first-line|first-letter)\b/gi) || []).length]);
  return w;
}
