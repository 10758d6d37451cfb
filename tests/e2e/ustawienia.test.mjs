// The settings screen: a refused value is told beside the form and stores
// nothing; a new folder moves the library for the whole dashboard.

import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer } from "./wsparcie.mjs";

const ustawienia = (serwer) => fetch(`${serwer.adres}/api/config`).then((o) => o.json());

test("ustawienia przenoszą bibliotekę do innego folderu", { timeout: 120_000 }, async (t) => {
  const serwer = await uruchomSerwer(t);
  const inny = join(serwer.dom, "Inna muzyka");
  mkdirSync(inny);
  writeFileSync(join(inny, "Gamma - Trzeci.mp3"), "");

  const { strona, bledy } = await otworzPanel(t, serwer, { hash: "#/ustawienia" });
  const folder = strona.getByLabel("Folder z muzyką");
  await assert.doesNotReject(folder.waitFor());
  assert.equal(await folder.inputValue(), serwer.biblioteka);
  const blad = strona.locator(".blad-formularza");

  // Refused before it is sent, then by the server: nothing is stored either time.
  await strona.getByLabel("Adres slskd").fill("localhost:5030");
  await strona.getByRole("button", { name: "Zapisz" }).click();
  await strona.waitForFunction(() => !document.querySelector(".blad-formularza").hidden);
  assert.equal(await blad.textContent(), "adres slskd musi zaczynać się od http:// albo https://");
  await strona.getByLabel("Adres slskd").fill("http://localhost:5030");
  await folder.fill("~/nie-ma");
  await strona.getByRole("button", { name: "Zapisz" }).click();
  await strona.waitForFunction(() => document.querySelector(".blad-formularza").textContent.startsWith("nie ma takiego folderu"));
  assert.equal(await blad.textContent(), `nie ma takiego folderu: ${join(serwer.dom, "nie-ma")}`);
  assert.equal((await ustawienia(serwer)).folder, serwer.biblioteka);

  await folder.fill("~/Inna muzyka");
  await strona.getByRole("button", { name: "Zapisz" }).click();
  await strona.getByText("Ustawienia zapisane.").waitFor();
  assert.ok(await blad.isHidden());
  assert.equal(await folder.inputValue(), inny);
  const u = await ustawienia(serwer);
  assert.equal(u.folder, inny);
  assert.equal(u.config.library_folder, inny);

  // The library screen lists the new folder's track.
  await strona.getByRole("link", { name: "Biblioteka" }).click();
  await strona.locator(".tabela-utworow .wiersz", { hasText: "Trzeci" }).waitFor();
  assert.deepEqual(bledy.filter((b) => !b.includes("400")), []);
});
