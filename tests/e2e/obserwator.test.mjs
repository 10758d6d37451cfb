// The library analyses itself: a server started on an unanalysed library
// shows the background analysis in the strip under the header, on every
// screen, and the library rows fill in as the analyses land.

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

// The tempo column of the three tracks, in table order.
const bpmy = (strona) =>
  strona.$$eval(".tabela-utworow .wiersz", (rzedy) =>
    rzedy.filter((r) => !r.textContent.includes("zepsuty")).map((r) => r.querySelector(".k-bpm").textContent));

test("obserwator", { timeout: 300_000 }, async (t) => {
  const serwer = await uruchomSerwer(t, { analizaWTle: true });
  utwor(join(serwer.biblioteka, "a.mp3"), 440, "Alfa", "Pierwszy");
  utwor(join(serwer.biblioteka, "b.mp3"), 550, "Beta", "Drugi");
  utwor(join(serwer.biblioteka, "c.mp3"), 660, "Gamma", "Trzeci");
  writeFileSync(join(serwer.biblioteka, "zepsuty.mp3"), "to nie jest dźwięk\n".repeat(200));

  const { strona, bledy, odpowiedzi } = await otworzPanel(t, serwer, { hash: "#/biblioteka" });
  const pasek = strona.locator("#obserwator");
  await pasek.waitFor();
  await strona.locator(".tabela-utworow .wiersz").first().waitFor();
  assert.deepEqual(await bpmy(strona), ["—", "—", "—"]);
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
  // A file seen by an earlier scan may settle a pass before the others.
  for (const x of postep) {
    const m = x.match(/^Analizuję (\d) z (\d) — (?:Alfa - Pierwszy|Beta - Drugi|Gamma - Trzeci|zepsuty)$/);
    assert.ok(m && 1 <= Number(m[1]) && Number(m[1]) <= Number(m[2]) && Number(m[2]) <= 4, x);
  }

  // The rows fill in by themselves: no reload of the whole listing.
  await strona.waitForFunction(
    () => [...document.querySelectorAll(".tabela-utworow .wiersz .k-bpm")].filter((k) => /^\d/.test(k.textContent)).length === 3,
    null, { timeout: 30_000 },
  );
  const lista = await (await fetch(`${serwer.adres}/api/tracks`)).json();
  const dobre = lista.tracks.filter((w) => w.file !== "zepsuty.mp3");
  assert.deepEqual((await bpmy(strona)).sort(), dobre.map((w) => String(w.bpm)).sort());
  for (const w of dobre) assert.ok(w.analyzed && w.camelot && w.quality, JSON.stringify(w));
  assert.equal(odpowiedzi.filter((o) => new URL(o.url).pathname === "/api/tracks").length, 1, "the whole listing was fetched again");

  // The strip stays on every screen.
  await strona.getByRole("link", { name: "Sety", exact: true }).click();
  await strona.locator("section[data-ekran=sety]").waitFor();
  assert.equal(await pasek.locator(".obserwator-opis").textContent(), "Biblioteka przeanalizowana · pominięto 1 uszkodzony plik");
  assert.deepEqual(bledy, []);
});
