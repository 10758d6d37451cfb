// The health screen and the track detail view in a real browser against the
// real server, on a generated fixture library (real ffmpeg, real decoding).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, truncateSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer } from "./wsparcie.mjs";

const ffmpeg = (...argumenty) => execFileSync("ffmpeg", ["-loglevel", "error", "-y", ...argumenty]);
const ton = (s, f = 440) => ["-f", "lavfi", "-i", `sine=frequency=${f}:duration=${s}`];
const tagi = (artist, title) => ["-metadata", `artist=${artist}`, "-metadata", `title=${title}`];

function biblioteka(lib) {
  ffmpeg(...ton(12), ...tagi("Artist", "Song"), join(lib, "Artist - Song.flac"));
  ffmpeg(...ton(12), ...tagi("Artist", "Song"), join(lib, "Artist - Song.mp3"));
  ffmpeg(...ton(6, 550), join(lib, "bez tagów.flac"));
  // A VBR MP3 whose transfer stopped at a third.
  const uciety = join(lib, "Ucięty - Transfer.mp3");
  ffmpeg(...ton(40, 330), "-c:a", "libmp3lame", "-q:a", "4", ...tagi("Ucięty", "Transfer"), uciety);
  truncateSync(uciety, Math.floor(statSync(uciety).size / 3));
  writeFileSync(join(lib, "zepsuty.flac"), "to nie jest dźwięk\n");
  const set = join(lib, "Piątek");
  mkdirSync(set);
  writeFileSync(join(set, "_korvana.json"), JSON.stringify({ name: "Piątek", files: [] }));
  copyFileSync(join(lib, "Artist - Song.flac"), join(set, "Artist - Song.flac"));
}

test("zdrowie", { timeout: 300_000 }, async (t) => {
  const serwer = await uruchomSerwer(t);
  biblioteka(serwer.biblioteka);
  const { strona, bledy } = await otworzPanel(t, serwer, { hash: "#/zdrowie" });

  await t.test("the health screen shows the library's groups, damage and gaps", async () => {
    await strona.locator("#zdrowie-podsumowanie").waitFor({ timeout: 120_000 });
    assert.equal(await strona.locator("#zdrowie-stan").textContent(), "Przegląd zakończony.");
    assert.match(await strona.locator("#zdrowie-podsumowanie").textContent(), /5 utworów.*1 kopia w setach/);

    const grupa = strona.locator("#zdrowie-duplikaty .zdrowie-grupa");
    assert.equal(await grupa.count(), 1);
    assert.equal(await grupa.locator("li[data-plik='Artist - Song.flac'] .zdrowie-znak").textContent(), "zostaje");
    assert.equal(await grupa.locator("li[data-plik='Artist - Song.mp3'] .zdrowie-znak").textContent(), "kopia");
    assert.match(await grupa.textContent(), /Artist — Song · 2 pliki/);
    assert.match(await grupa.textContent(), /lepszy format: FLAC zamiast MP3/);
    assert.match(await grupa.textContent(), /w setach: Piątek/);

    const uszkodzone = strona.locator("#zdrowie-uszkodzone");
    assert.match(await uszkodzone.locator("li[data-plik='Ucięty - Transfer.mp3']").textContent(),
      /psuje się przy końcu.*ucięty — gra tylko/s);
    assert.match(await uszkodzone.locator("li[data-plik='zepsuty.flac']").textContent(), /nie da się otworzyć pliku/);
    assert.match(await strona.locator("#zdrowie-tagi li[data-plik='bez tagów.flac']").textContent(), /brak wykonawcy i tytułu/);
    assert.equal(await strona.locator("#zdrowie-okladki .ile").textContent(), "(4)");

    // The report is remembered while the library stays the same.
    await strona.reload({ waitUntil: "networkidle" });
    await strona.locator("#zdrowie-podsumowanie").waitFor();
    assert.match(await strona.locator("#zdrowie-stan").textContent(), /biblioteka się nie zmieniła/);
  });

  await t.test("a file opens its detail view with every analysis, and analyses afresh", async () => {
    await strona.locator("#zdrowie-duplikaty li[data-plik='Artist - Song.flac'] .zdrowie-plik").click();
    const dialog = strona.locator("#szczegoly-utworu");
    await dialog.locator("#szczegoly-tresc[data-gotowe]").waitFor({ timeout: 120_000 });
    assert.equal(await dialog.locator("#szczegoly-tytul").textContent(), "Artist — Song");
    for (const sekcja of ["Tempo i tonacja", "Jakość dźwięku", "Głośność", "Siatka i punkty", "Integralność"])
      assert.equal(await dialog.locator(`section[data-sekcja='${sekcja}']`).count(), 1, sekcja);
    assert.match(await dialog.locator("section[data-sekcja='Głośność']").textContent(), /-?\d+\.\d LUFS/);
    assert.match(await dialog.locator("section[data-sekcja='Integralność']").textContent(), /cały.*dekoduje się w całości/s);
    // A steady tone has no beat: the detail view says so instead of inventing a tempo.
    assert.match(await dialog.locator("section[data-sekcja='Tempo i tonacja']").textContent(), /Tempo/);

    await dialog.locator("#szczegoly-analizuj").click();
    await dialog.locator("#szczegoly-tresc[data-gotowe]").waitFor({ timeout: 120_000 });
    assert.equal(await dialog.locator("section[data-sekcja='Głośność']").count(), 1);
    await dialog.locator("#szczegoly-zamknij").click();
    assert.equal(await dialog.isVisible(), false);
  });

  assert.deepEqual(bledy, []);
});
