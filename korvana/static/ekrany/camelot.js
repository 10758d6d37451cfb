// Camelot codes ("8A": number 1–12 round the wheel, A minor, B major) and the
// rule of which keys mix: the same key, a step either way round the wheel, or
// the relative major/minor (same number, other letter). The Sets screen and the
// library's key filter judge by this one rule.

// { nr, litera } of a code, or null when it is not one.
export function kodCamelot(tekst) {
  const m = /^(\d{1,2})([AB])$/.exec(tekst ?? "");
  return m ? { nr: Number(m[1]), litera: m[2] } : null;
}

// Whether the codes `a` and `b` (strings) mix; null when either is not a code.
export function pasujaTonacje(a, b) {
  const [ka, kb] = [kodCamelot(a), kodCamelot(b)];
  if (!ka || !kb) return null;
  const d = Math.abs(ka.nr - kb.nr);
  const krokow = Math.min(d, 12 - d);
  return ka.litera === kb.litera ? krokow <= 1 : krokow === 0;
}
