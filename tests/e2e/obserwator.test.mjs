// The library analyses itself: a server started on an unanalysed library
// shows the background analysis in the strip under the header, on any
// screen, until every track has its tempo, key and quality.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer } from "./wsparcie.mjs";

const ffmpeg = (...argumenty) => execFileSync("ffmpeg", ["-loglevel", "error", "-y", ...argumenty]);

// A tone over a kick at 120 BPM; the frequency keeps the contents apart.
function utwor(plik, hz, artysta, tytul) {
  ffmpeg("-f", "lavfi", "-i", `sine=frequency=${hz}:duration=30`,
    "-f", "lavfi", "-i", "aevalsrc=0.8*sin(2*PI*60*t)*exp(-30*mod(t\\,0.5)):d=30",
    "-filter_complex", "[0:a][1:a]amix=inputs=2[a]", "-map", "[a]",
    "-metadata", `artist=${artysta}`, "-metadata", `title=${tytul}`, plik);
}

test("obserwator", { timeout: 300_000 }, async (t) => {
  const serwer = await uruchomSerwer(t, { analizaWTle: true });
  utwor(join(serwer.biblioteka, "a.mp3"), 440, "Alfa", "Pierwszy");
  utwor(join(serwer.biblioteka, "b.mp3"), 550, "Beta", "Drugi");
  utwor(join(serwer.biblioteka, "c.mp3"), 660, "Gamma", "Trzeci");
  writeFileSync(join(serwer.biblioteka, "zepsuty.mp3"), "to nie jest dźwięk\n".repeat(200));

  const { strona, bledy } = await otworzPanel(t, serwer, { hash: "#/sety" });
  const pasek = strona.locator("#obserwator");
  await pasek.waitFor();
  // Every sentence the strip shows, in order, recorded in the page.
  await strona.evaluate(() => {
    const opis = document.querySelector("#obserwator .obserwator-opis");
    window.__teksty = [opis.textContent];
    new MutationObserver(() => window.__teksty.push(opis.textContent)).observe(opis, { childList: true, characterData: true, subtree: true });
  });

  // Switched off and on from the strip: on again, the scan runs at once.
  await strona.getByLabel("analiza w tle").uncheck();
  await pasek.getByText("Analiza w tle wyłączona").waitFor();
  await strona.getByLabel("analiza w tle").check();

  await pasek.getByText("Biblioteka przeanalizowana · pominięto 1 uszkodzony plik").waitFor({ timeout: 240_000 });
  const teksty = await strona.evaluate(() => window.__teksty);
  const postep = teksty.filter((x) => x.startsWith("Analizuję"));
  assert.ok(postep.length > 0, teksty.join("\n"));
  for (const x of postep) assert.match(x, /^Analizuję [1-4] z 4 — (Alfa - Pierwszy|Beta - Drugi|Gamma - Trzeci|zepsuty)$/);

  // Seen from another screen too, and the rows carry the analyses.
  await strona.getByRole("link", { name: "Biblioteka", exact: true }).click();
  await pasek.getByText("Biblioteka przeanalizowana").waitFor();
  const lista = await (await fetch(`${serwer.adres}/api/tracks`)).json();
  const dobre = lista.tracks.filter((w) => w.file !== "zepsuty.mp3");
  assert.equal(dobre.length, 3);
  for (const w of dobre) assert.ok(w.analyzed && w.camelot && w.quality, JSON.stringify(w));
  assert.deepEqual(bledy, []);
});
