// Whether the designer's configuration differs from the one last loaded or saved, at a cost
// that does not grow with the document: the two are walked side by side, and the walk stops
// at the first difference or after a fixed number of values. A document too large to be
// walked within that number counts as changed; its text is made only when it is saved.

/** The values one check may look at: well under a millisecond of a keystroke. */
export const CHECK_BUDGET = 20_000;

/**
 * True when `next` may differ from `base` as JSON documents (members in any order); false
 * only when both were walked in full and found equal.
 */
export function configChanged(base: unknown, next: unknown, budget: number = CHECK_BUDGET): boolean {
  if (base === next) return false;
  let left = budget;
  // Pairs still to compare; a stack rather than recursion, so depth cannot overflow.
  const todo: [unknown, unknown][] = [[base, next]];
  while (todo.length > 0) {
    if (--left < 0) return true;
    const [a, b] = todo.pop()!;
    if (a === b) continue;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return true;
    const aList = Array.isArray(a);
    if (aList !== Array.isArray(b)) return true;
    if (aList) {
      const x = a as unknown[];
      const y = b as unknown[];
      if (x.length !== y.length) return true;
      if (x.length > left) return true;
      for (let i = x.length - 1; i >= 0; i--) todo.push([x[i], y[i]]);
      continue;
    }
    const x = a as Record<string, unknown>;
    const y = b as Record<string, unknown>;
    const keys = Object.keys(x);
    if (keys.length > left) return true;
    // Members whose value is undefined are not part of the JSON text.
    let yCount = 0;
    for (const key in y) if (Object.prototype.hasOwnProperty.call(y, key) && y[key] !== undefined) yCount++;
    let xCount = 0;
    for (const key of keys) {
      if (x[key] === undefined) continue;
      xCount++;
      if (!Object.prototype.hasOwnProperty.call(y, key)) return true;
      todo.push([x[key], y[key]]);
    }
    if (xCount !== yCount) return true;
  }
  return false;
}
