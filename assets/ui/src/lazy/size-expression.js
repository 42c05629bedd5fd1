// Size expressions of the WebGL extension's effect graph ("[width * dpr / 4, height * dpr / 4]"),
// read without evaluating code: our content security policy forbids eval and new Function,
// which is how the library would read them. Numbers, width, height and dpr, + - * /,
// brackets for a pair, parentheses.
//
//   const size = compileSizeExpression('[width * dpr / 2, height * dpr / 2]');
//   size(800, 600, 2)   // [800, 600]

/** A function of (width, height, dpr) for `source`; throws on anything else. */
export function compileSizeExpression(source) {
  const tokens = source.match(/\d+(?:\.\d+)?|[A-Za-z_]\w*|[-+*/()[\],]|\S/g) || [];
  let at = 0;
  const peek = () => tokens[at];
  const take = (t) => {
    if (tokens[at] !== t) throw new Error(`Invalid expression: ${source}`);
    at += 1;
  };
  // Each parse step returns a function of the three sizes.
  function primary() {
    const t = tokens[at++];
    if (t === undefined) throw new Error(`Invalid expression: ${source}`);
    if (/^\d/.test(t)) {
      const n = Number(t);
      return () => n;
    }
    if (t === 'width') return (w) => w;
    if (t === 'height') return (w, h) => h;
    if (t === 'dpr') return (w, h, d) => d;
    if (t === '-') {
      const inner = primary();
      return (w, h, d) => -inner(w, h, d);
    }
    if (t === '(') {
      const inner = sum();
      take(')');
      return inner;
    }
    if (t === '[') {
      const items = [sum()];
      while (peek() === ',') {
        take(',');
        items.push(sum());
      }
      take(']');
      return (w, h, d) => items.map((f) => f(w, h, d));
    }
    throw new Error(`Invalid expression: ${source}`);
  }
  function product() {
    let left = primary();
    while (peek() === '*' || peek() === '/') {
      const op = tokens[at++];
      const a = left;
      const b = primary();
      left = op === '*' ? (w, h, d) => a(w, h, d) * b(w, h, d) : (w, h, d) => a(w, h, d) / b(w, h, d);
    }
    return left;
  }
  function sum() {
    let left = product();
    while (peek() === '+' || peek() === '-') {
      const op = tokens[at++];
      const a = left;
      const b = product();
      left = op === '+' ? (w, h, d) => a(w, h, d) + b(w, h, d) : (w, h, d) => a(w, h, d) - b(w, h, d);
    }
    return left;
  }
  const fn = sum();
  if (at !== tokens.length) throw new Error(`Invalid expression: ${source}`);
  return fn;
}
