// The Sets screen's words for a transition and the dashboard's counts,
// run on the screen's own modules without a browser.

import assert from "node:assert/strict";
import { test } from "node:test";
import { przejscie } from "../../korvana/static/ekrany/sety.js";
import { ile } from "../../korvana/static/ekrany/wspolne.js";

test("a transition in words, marked when it breaks the key or tempo rules", () => {
  const u = (camelot, bpm) => ({ camelot, bpm });
  for (const [a, b, tekst, zle] of [
    [u("8A", 120), u("9A", 122), "8A → 9A, 120 → 122 BPM", false],
    [u("12A", 124), u("1A", 124), "12A → 1A, 124 → 124 BPM", false],
    [u("8A", 124), u("8B", 125.5), "8A → 8B, 124 → 125,5 BPM", false],
    [u("7A", 120), u("12A", 121), "tonacja 7A → 12A nie pasuje harmonicznie", true],
    [u("8A", 120), u("9B", 120), "tonacja 8A → 9B nie pasuje harmonicznie", true],
    [u("8A", 120), u("8A", 130), "skok tempa 120 → 130 BPM (8 %)", true],
    [u("8A", 130), u("8A", 120), "skok tempa 130 → 120 BPM (8 %)", true],
    [u("3B", 100), u("10A", 140), "tonacja 3B → 10A nie pasuje harmonicznie; skok tempa 100 → 140 BPM (40 %)", true],
    // What cannot be judged is shown, not marked.
    [u("?", 120), u("5A", 121), "? → 5A, 120 → 121 BPM", false],
    [u("5A", 0), u("6A", 128), "5A → 6A, tempo nieznane", false],
  ])
    assert.deepEqual(przejscie(a, b), { tekst, zle }, `${a.camelot} ${a.bpm} -> ${b.camelot} ${b.bpm}`);
});

test("counts take the Polish form of their number", () => {
  const utwory = (n) => ile(n, "utwór", "utwory", "utworów");
  assert.deepEqual([0, 1, 2, 4, 5, 12, 14, 22, 25, 101, 112, 1234].map(utwory), [
    "0 utworów", "1 utwór", "2 utwory", "4 utwory", "5 utworów", "12 utworów", "14 utworów",
    "22 utwory", "25 utworów", "101 utworów", "112 utworów", "1234 utwory",
  ]);
});
