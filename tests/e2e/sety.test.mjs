// The set screen and the export screen in a real browser against the real
// server: a library with cached tempo/key records is put in harmonic order,
// exported as Rekordbox XML in that order, and the dashboard says where.

import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer, zapiszAnalizy } from "./wsparcie.mjs";

function zapiszUtwory(serwer, utwory) {
  for (const u of utwory) {
    u.sciezka = join(serwer.biblioteka, u.nazwa);
    writeFileSync(u.sciezka, `nie audio: ${u.nazwa}`);
  }
  zapiszAnalizy(serwer, utwory);
}

test("set order and its export", { timeout: 120_000 }, async (t) => {
  const serwer = await uruchomSerwer(t);
  zapiszUtwory(serwer, [
    { nazwa: "a.flac", bpm: 126, camelot: "3B" },
    { nazwa: "b.flac", bpm: 124, camelot: "10A" },
    { nazwa: "c.flac", bpm: 120, camelot: "8A" },
    { nazwa: "d.flac", bpm: 122, camelot: "9A" },
  ]);
  // Two tracks still waiting for their analysis are left out, and the screen says so.
  writeFileSync(join(serwer.biblioteka, "e.flac"), "nie audio: e.flac");
  writeFileSync(join(serwer.biblioteka, "f.flac"), "nie audio: f.flac");
  const { strona, bledy } = await otworzPanel(t, serwer, { hash: "#/sety" });

  await strona.getByRole("button", { name: "Ułóż set" }).click();
  await strona.locator("#kolejnosc tbody tr").nth(3).waitFor();
  const wiersze = await strona.locator("#kolejnosc tbody tr").evaluateAll((tr) =>
    tr.map((w) => [...w.querySelectorAll("td")].map((td) => td.textContent)),
  );
  assert.deepEqual(wiersze.map((w) => w[1]), ["c.flac", "d.flac", "b.flac", "a.flac"]);
  // Transitions in words; the clash stands out; the order's own note stays in the tooltip.
  const przejscia = await strona.locator("#kolejnosc td.przejscie").evaluateAll((td) =>
    td.map((k) => ({ tekst: k.textContent, zle: k.classList.contains("zle"), kolor: getComputedStyle(k).color, nota: k.title })),
  );
  assert.deepEqual(przejscia.map((p) => [p.tekst, p.zle, p.nota]), [
    ["początek setu", false, "start"],
    ["8A → 9A, 120 → 122 BPM", false, "8A->9A, 120->122"],
    ["9A → 10A, 122 → 124 BPM", false, "9A->10A, 122->124"],
    ["tonacja 10A → 3B nie pasuje harmonicznie", true, "10A->3B, 124->126"],
  ]);
  assert.notEqual(przejscia[3].kolor, przejscia[2].kolor);
  assert.equal(await strona.locator("#stan-setu").textContent(), "Ułożono set z 4 utworów.");
  assert.equal(await strona.locator("#pominiete-w-secie").textContent(),
    "Pominięto 2 utwory bez analizy tempa i tonacji — analizują się w tle.");

  await strona.getByRole("button", { name: "Eksportuj ten set…" }).click();
  await strona.locator("section[data-ekran] h1", { hasText: "Eksport" }).waitFor();
  assert.equal(await strona.locator("#kolejnosc-eksportu").inputValue(), "set");
  await strona.locator("#nazwa-eksportu").fill("Piątek");
  await strona.getByRole("button", { name: "Eksportuj" }).click();

  const gdzie = join(serwer.biblioteka, "Piątek.xml");
  await strona.locator("#wynik-eksportu code.sciezka", { hasText: gdzie }).waitFor();
  const wynik = await strona.locator("#wynik-eksportu").textContent();
  assert.match(wynik, /Zapisano 6 utworów\./);
  // No file here has a beat grid, so every one goes without it.
  assert.match(wynik, /6 utworów bez analizy w Korvanie — trafiło bez siatki, Rekordbox przeanalizuje je sam\./);
  assert.ok(existsSync(gdzie));
  const xml = readFileSync(gdzie, "utf8");
  const nazwy = [...xml.matchAll(/<TRACK TrackID="\d+" Name="([^"]*)"/g)].map((m) => m[1]);
  // Tracks without analysis follow the set.
  assert.deepEqual(nazwy, ["c", "d", "b", "a", "e", "f"]);

  // The same file back from Rekordbox, with a colour set there and one track it no longer finds.
  const zRekordboxa = xml
    .replace(/<PRODUCT [^>]*\/>/, '<PRODUCT Name="rekordbox" Version="6.6.2" Company="AlphaTheta"/>')
    .replace(/(<TRACK TrackID="\d+" Name="c")/, '$1 Colour="0xFF0000"')
    .replace("</COLLECTION>", '<TRACK TrackID="99" Name="Zaginiony" Artist="Nikt" Location="file://localhost/nie/ma.mp3"/></COLLECTION>');
  await strona.locator("#plik-rekordboxa").setInputFiles({ name: "rekordbox.xml", mimeType: "text/xml", buffer: Buffer.from(zRekordboxa) });
  await strona.getByRole("button", { name: "Wczytaj plik" }).click();
  const podsumowanie = strona.locator("#wynik-rekordboxa");
  await podsumowanie.locator("ul.nieodnalezione li").waitFor();
  assert.match(await podsumowanie.textContent(), /Wczytano 7 utworów z XML: dopasowano 6, z ręczną pracą .*1\./);
  assert.deepEqual(await podsumowanie.locator("ul.nieodnalezione li").allTextContents(), ["Nikt — Zaginiony"]);
  await strona.locator("#przeglad-rekordboxa", { hasText: "Zapamiętane z Rekordboxa: 6 utworów" }).waitFor();
  assert.match(await strona.locator("#przeglad-rekordboxa").textContent(), /z kolorem 1/);

  await strona.getByRole("button", { name: "Zapomnij wszystko" }).click();
  await strona.locator("#potwierdzenie-tak").click();
  await strona.locator("#przeglad-rekordboxa", { hasText: "Nic jeszcze nie wczytano z Rekordboxa." }).waitFor();
  assert.deepEqual(bledy, []);
});
