// Whether two values write the same JSON text, found without writing either: a film of hundreds of
// clips compares in one walk that stops at the first difference, instead of two texts per reply.
//
//   sameJson(reply.value, local)   // the same as JSON.stringify(reply.value) === JSON.stringify(local)

/** Thrown where a value is not plain data; the caller then compares the texts themselves. */
const NOT_PLAIN = Symbol('not plain data');
const DEEPEST = 1000;

// What a member writes as: nothing (left out of an object), "null", or the value itself.
function written(v: unknown, inArray: boolean): unknown {
  if (v === undefined || typeof v === 'function' || typeof v === 'symbol') return inArray ? null : undefined;
  if (typeof v === 'number' && !Number.isFinite(v)) return null;
  return v;
}

// A value that writes its own text (a date, a boxed number, a map) is left to JSON.stringify.
function plain(v: unknown): boolean {
  if (v === null || typeof v !== 'object') return true;
  if (typeof (v as { toJSON?: unknown }).toJSON === 'function') return false;
  if (Array.isArray(v)) return true;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

function same(a: unknown, b: unknown, depth: number): boolean {
  if (typeof a === 'bigint' || typeof b === 'bigint') throw NOT_PLAIN;
  // One value writes one text: the film the page holds is mostly shared with the one before.
  if (a === b) return true;
  if (depth > DEEPEST || !plain(a) || !plain(b)) throw NOT_PLAIN;
  if (typeof a !== typeof b || a === null || b === null) return false;
  if (typeof a !== 'object') return false;  // two numbers, strings or booleans that differ
  const arrayA = Array.isArray(a);
  if (arrayA !== Array.isArray(b)) return false;
  if (arrayA) {
    const x = a as unknown[];
    const y = b as unknown[];
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!same(written(x[i], true), written(y[i], true), depth + 1)) return false;
    return true;
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keysA = Object.keys(x).filter((k) => written(x[k], false) !== undefined);
  const keysB = Object.keys(y).filter((k) => written(y[k], false) !== undefined);
  if (keysA.length !== keysB.length) return false;
  for (let i = 0; i < keysA.length; i++) {
    if (keysA[i] !== keysB[i] || !same(written(x[keysA[i]], false), written(y[keysB[i]], false), depth + 1)) return false;
  }
  return true;
}

/** Whether JSON.stringify(a) === JSON.stringify(b) for values that hold no cycle; throws where
 *  JSON.stringify throws on two values that are not one object (a BigInt, a cycle). */
export function sameJson(a: unknown, b: unknown): boolean {
  try {
    return same(written(a, false), written(b, false), 0);
  } catch (e) {
    if (e !== NOT_PLAIN) throw e;
    return JSON.stringify(a) === JSON.stringify(b);
  }
}
