// The Downloads screen in a real browser against the real server and the fake
// slskd: the connection, a manual search fetched by one click, the wishlist,
// and the Import screen sending its missing tracks to the queue. The API key
// never reaches the page.

import assert from "node:assert/strict";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer, uruchomSlskd } from "./wsparcie.mjs";

const KLUCZ = "klucz-slskd-do-testow-0123456789";
const PLIK = "Da Hool - Meet Her.mp3";

async function uruchom(t) {
  const slskd = await uruchomSlskd(t, {
    apiKey: KLUCZ,
    autoTransfers: true,
    searches: {
      "Da Hool Meet Her": {
        responses: [{ username: "dj/../50%ó", uploadSpeed: 2_400_000, files: [{ filename: `Music\\Da Hool\\${PLIK}`, size: 9_000_000, bitRate: 320, length: 240 }] }],
      },
    },
  });
  return uruchomSerwer(t, { srodowisko: { KORVANA_SLSKD_URL: slskd, KORVANA_SLSKD_API_KEY: KLUCZ } });
}

test("manual search, one-click download and the wishlist", { timeout: 120_000 }, async (t) => {
  const serwer = await uruchom(t);
  const { strona, bledy } = await otworzPanel(t, serwer, { hash: "#/pobieranie" });

  await strona.locator("#pobieranie-polaczenie[data-poziom=green]", { hasText: "Soulseek: połączony" }).waitFor();
  await strona.locator("#szukaj-artysta").fill("Da Hool");
  await strona.locator("#szukaj-tytul").fill("Meet Her");
  await strona.locator("#szukaj-czas").fill("4:00");
  await strona.getByRole("button", { name: "Szukaj na Soulseeku" }).click();
  const wiersz = strona.locator("#szukaj-wyniki tbody tr", { hasText: PLIK });
  await wiersz.waitFor({ timeout: 60_000 });
  assert.match(await wiersz.textContent(), /MP3 320.*dj\/\.\.\/50%ó.*2,4 MB\/s/);
  await wiersz.getByRole("button", { name: "Pobierz" }).click();
  await strona.locator(".komunikat", { hasText: `Zlecono pobieranie: ${PLIK}` }).waitFor();
  await strona.locator("#pobieranie-transfery tbody tr", { hasText: PLIK }).waitFor();

  await strona.getByRole("textbox", { name: "Wykonawca do listy życzeń" }).fill("Nikt");
  await strona.getByRole("textbox", { name: "Tytuł do listy życzeń" }).fill("Nigdzie");
  await strona.getByRole("button", { name: "Dodaj do życzeń" }).click();
  const zyczenie = strona.locator("#pobieranie-lista tbody tr", { hasText: "Nigdzie" });
  await zyczenie.waitFor();
  await zyczenie.getByRole("button", { name: "Usuń" }).click();
  await strona.locator("#pobieranie-lista", { hasText: "Lista życzeń jest pusta." }).waitFor();

  assert.ok(!(await strona.content()).includes(KLUCZ));
  assert.deepEqual(bledy, []);
});

test("the Import screen queues every missing track, or searches one", { timeout: 200_000 }, async (t) => {
  const serwer = await uruchom(t);
  const { strona, bledy } = await otworzPanel(t, serwer, { hash: "#/import" });

  await strona.locator("#import-tekst").fill("Da Hool - Meet Her\nKtoś - Nieznany\n");
  await strona.getByRole("button", { name: "Dopasuj do biblioteki" }).click();
  const brakujace = strona.locator("section[data-pas=missing] tbody tr");
  await brakujace.nth(1).waitFor();
  await strona.getByRole("button", { name: "Pobierz wszystkie brakujące" }).click();
  await strona.locator(".komunikat", { hasText: "Dodano do kolejki pobierania: 2 utwory" }).waitFor();

  await brakujace.filter({ hasText: "Nieznany" }).getByRole("button", { name: "Szukaj" }).click();
  await strona.waitForURL(/#\/pobieranie\?artist=Kto%C5%9B&title=Nieznany/);
  assert.equal(await strona.locator("#szukaj-tytul").inputValue(), "Nieznany");
  const kolejka = strona.locator("#pobieranie-kolejka tbody tr");
  await kolejka.filter({ hasText: "Nieznany" }).waitFor();
  // The proven track, first in the queue, is fetched on its own.
  await kolejka.filter({ hasText: "Meet Her" }).locator("td", { hasText: /zlecone|pobrane/ }).first().waitFor({ timeout: 150_000 });
  assert.deepEqual(bledy, []);
});
