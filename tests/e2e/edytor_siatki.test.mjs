// The grid editor in a real browser: opened from a library row, the grid moved
// by hand, and the moved grid is what a Rekordbox export then writes.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer } from "./wsparcie.mjs";

// A kick at 120 BPM under a tone, as an MP3: Rekordbox's axis lies later than the analysis's.
function utworZBitem(plik) {
  execFileSync("ffmpeg", ["-loglevel", "error", "-y",
    "-f", "lavfi", "-i", "sine=frequency=440:duration=16",
    "-f", "lavfi", "-i", "aevalsrc=0.8*sin(2*PI*60*t)*exp(-30*mod(t\\,0.5)):d=16",
    "-filter_complex", "[0:a][1:a]amix=inputs=2[a]", "-map", "[a]", plik]);
}

async function inizio(serwer) {
  const odp = await fetch(`${serwer.adres}/api/export`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: "eksport" }),
  });
  assert.equal(odp.status, 200, await odp.clone().text());
  const xml = readFileSync((await odp.json()).path, "utf8");
  const tempa = [...xml.matchAll(/<TEMPO Inizio="([0-9.]+)"/g)];
  assert.equal(tempa.length, 1, xml);
  return Number(tempa[0][1]);
}

test("edytor siatki: przesunięta kotwica trafia do eksportu Rekordboksa", { timeout: 240_000 }, async (t) => {
  const serwer = await uruchomSerwer(t);
  utworZBitem(join(serwer.biblioteka, "Bit.mp3"));
  const { strona, bledy } = await otworzPanel(t, serwer, { hash: "#/biblioteka" });

  // The first opening analyses the track.
  await strona.getByRole("button", { name: "Siatka: Bit.mp3" }).click();
  const edytor = strona.locator("dialog#edytor-siatki[data-gotowe]");
  await edytor.waitFor({ timeout: 180_000 });
  const opis = edytor.locator(".edytor-opis-siatki");
  const przed = Number(await opis.getAttribute("data-pierwszy"));
  assert.match(await opis.textContent(), /BPM · pierwszy bit/);
  const xmlPrzed = await inizio(serwer);

  // Two nudges later, each stored before the next.
  for (let i = 0; i < 2; i++) {
    const zapis = strona.waitForResponse((o) => o.url().endsWith("/api/siatka") && o.status() === 200);
    await edytor.getByRole("button", { name: "10 ms ▶" }).click();
    await zapis;
    await strona.waitForFunction(
      ([p, n]) => Math.abs(Number(document.querySelector(".edytor-opis-siatki").dataset.pierwszy) - (p + 0.01 * n)) < 1e-6,
      [przed, i + 1],
    );
  }
  assert.match(await opis.textContent(), /poprawiona ręcznie/);

  const xmlPo = await inizio(serwer);
  assert.ok(Math.abs(xmlPo - xmlPrzed - 0.02) < 0.0015, `Inizio ${xmlPrzed} → ${xmlPo}`);

  // A hot cue set at the playhead shows on its pad.
  await edytor.getByRole("button", { name: "A —" }).click();
  await edytor.locator('[data-pad="A"].ustawiony').waitFor();
  assert.deepEqual(bledy, []);
});
