// The history screen in a real browser against the real server: a collection
// XML with one dated history playlist is uploaded, and the tracks it never
// played show up as dead weight, ready for the decision queue.

import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer } from "./wsparcie.mjs";

function kolekcja(utwory, grane) {
  const sciezki = utwory.map((u) => `<TRACK TrackID="${u.id}" Name="${u.nazwa}" Location="file://localhost${encodeURI(u.sciezka)}"/>`);
  const wpisy = grane.map((id) => `<TRACK Key="${id}"/>`);
  return `<?xml version="1.0" encoding="UTF-8"?><DJ_PLAYLISTS Version="1.0.0"><COLLECTION>${sciezki.join("")}</COLLECTION>` +
    `<PLAYLISTS><NODE Type="0" Name="ROOT"><NODE Type="0" Name="HISTORY">` +
    `<NODE Name="2026-09-05" Type="1" KeyType="0">${wpisy.join("")}</NODE></NODE></NODE></PLAYLISTS></DJ_PLAYLISTS>`;
}

test("history: sessions and dead weight", { timeout: 120_000 }, async (t) => {
  const serwer = await uruchomSerwer(t);
  const utwory = ["a.mp3", "b.mp3", "c.mp3", "d.mp3"].map((nazwa, i) => {
    const sciezka = join(serwer.biblioteka, nazwa);
    writeFileSync(sciezka, `nie audio: ${nazwa}`.padEnd(1000 + i, "x"));
    return { id: i + 1, nazwa, sciezka };
  });
  const { strona, bledy } = await otworzPanel(t, serwer, { hash: "#/historia" });
  await strona.getByText("Nie ma jeszcze wczytanej historii grania.").waitFor();

  await strona.locator("#plik-historii").setInputFiles({
    name: "rekordbox.xml",
    mimeType: "text/xml",
    buffer: Buffer.from(kolekcja(utwory, [1, 2, 1])),
  });
  await strona.getByRole("button", { name: "Wczytaj" }).click();
  await strona.locator("#martwe-historii tbody tr").nth(1).waitFor();
  assert.deepEqual(await strona.locator("#martwe-historii tbody td").allTextContents(), ["c.mp3", "d.mp3"]);
  assert.match(await strona.locator("#martwy-balast").textContent(), /^2 utwory \(50 % biblioteki\), .* na dysku\.$/);
  assert.deepEqual(
    await strona.locator("#sesje-historii tbody td").allTextContents(),
    ["2026-09-05", "2026-09-05", "3", "0:00", "—", "—"],
  );

  await strona.getByRole("button", { name: "Wyślij martwy balast do decyzji" }).click();
  await strona.getByText("nic nie zostało usunięte — to lista do Twojej oceny").waitFor();
  assert.deepEqual(await strona.locator("#propozycje-lista tbody td").allTextContents(), ["c.mp3", "d.mp3"]);
  assert.deepEqual(bledy, []);
});
