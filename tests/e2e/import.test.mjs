// The import screen in a real browser against the real server: a pasted
// tracklist is matched against a generated library, the owned track is
// gathered into a set, and the set is listed; then the library view sends
// ticked tracks to a new set.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer } from "./wsparcie.mjs";

function utwor(katalog, artysta, tytul) {
  execFileSync("ffmpeg", ["-loglevel", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
    "-metadata", `artist=${artysta}`, "-metadata", `title=${tytul}`, join(katalog, `${artysta} - ${tytul}.mp3`)]);
}

test("pasted tracklist to lanes, then a set", { timeout: 120_000 }, async (t) => {
  const serwer = await uruchomSerwer(t);
  utwor(serwer.biblioteka, "Obcy", "Inny");
  utwor(serwer.biblioteka, "Zespół", "Drugi");
  const { strona, bledy } = await otworzPanel(t, serwer, { hash: "#/import" });

  await strona.locator("#import-tekst").fill("Obcy - Inny\nKtoś - Nieznany\n");
  await strona.getByRole("button", { name: "Dopasuj do biblioteki" }).click();
  const pas = (klucz) => strona.locator(`section[data-pas=${klucz}] tbody tr`);
  await pas("auto").first().waitFor();
  assert.equal(await pas("auto").count(), 1);
  assert.equal(await pas("missing").count(), 1);
  assert.match(await pas("auto").first().textContent(), /Obcy - Inny\.mp3/);
  assert.ok(await pas("missing").first().locator("a.sklep[target=_blank]").count() > 0);

  await strona.locator("#import-nazwa").fill("Piątek");
  await strona.getByRole("button", { name: "Zbierz do setu" }).click();
  await strona.locator("#import-zebrano", { hasText: "Set „Piątek”: 1 utwór" }).waitFor();
  await strona.locator("#import-sety li", { hasText: "Piątek — 1 utwór" }).waitFor();
  assert.ok(existsSync(join(serwer.dom, "Music", "korvana", "Piątek", "Obcy - Inny.mp3")));

  await strona.goto(`${serwer.adres}/#/biblioteka`);
  await strona.getByRole("checkbox", { name: "Zaznacz: Zespół - Drugi.mp3" }).check();
  await strona.locator("#nazwa-nowego-setu").fill("Sobota");
  await strona.getByRole("button", { name: "Nowy set z zaznaczonych (1)" }).click();
  await strona.locator(".komunikat", { hasText: "Set „Sobota”: 1 utwór" }).waitFor();
  assert.ok(existsSync(join(serwer.dom, "Music", "korvana", "Sobota", "Zespół - Drugi.mp3")));
  assert.deepEqual(bledy, []);
});
