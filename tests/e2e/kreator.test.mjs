// The setup wizard from an empty home to a running, logged-in slskd, driven
// through the dashboard only: a stand-in release server hands out an archive
// whose "slskd" is a script starting the fake daemon on the configured port
// with the key the wizard wrote into its configuration.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomSerwer, wolnyPort } from "./wsparcie.mjs";

const WERSJA = "0.22.1";
const ATRAPA = process.env.KORVANA_SLSKD_ATRAPA || join(dirname(resolve(process.env.KORVANA_BIN ?? ".")), "tests", "slskd_atrapa");

function archiwum(katalog, port) {
  const skrypt = `#!/bin/sh
for p in "$HOME/Library/Application Support/slskd/slskd.yml" "$HOME/.local/share/slskd/slskd.yml" "$HOME/.config/slskd/slskd.yml"; do
  [ -f "$p" ] && plik="$p" && break
done
klucz=$(sed -n 's/^ *key: *//p' "$plik" | tr -d "\\"'" | head -n 1)
printf '{"apiKey":"%s","loggedIn":true}' "$klucz" > "$HOME/atrapa.json"
echo $$ > "$HOME/atrapa.pid"
exec "${resolve(ATRAPA)}" "$HOME/atrapa.json" ${port}
`;
  mkdirSync(join(katalog, "zrodlo"));
  writeFileSync(join(katalog, "zrodlo", "slskd"), skrypt, { mode: 0o755 });
  const zip = join(katalog, "slskd.zip");
  execFileSync("zip", ["-q", "-X", zip, "slskd"], { cwd: join(katalog, "zrodlo") });
  return readFileSync(zip);
}

// The release record and its archive under the real host names as first path segment.
async function uruchomWydania(t, bajty) {
  const nazwa = `slskd-${WERSJA}-linux-${process.arch === "arm64" ? "arm64" : "x64"}.zip`;
  const pobranie = `/github.com/slskd/slskd/releases/download/${WERSJA}/${nazwa}`;
  const wydanie = {
    tag_name: WERSJA,
    assets: [{
      name: nazwa,
      browser_download_url: `https:/${pobranie}`,
      digest: `sha256:${createHash("sha256").update(bajty).digest("hex")}`,
    }],
  };
  const serwer = createServer((z, o) => {
    if (z.url === "/api.github.com/repos/slskd/slskd/releases/latest") {
      o.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(wydanie));
    } else if (z.url === pobranie) {
      o.writeHead(200, { "Content-Type": "application/zip" }).end(bajty);
    } else {
      o.writeHead(404).end();
    }
  });
  await new Promise((r) => serwer.listen(0, "127.0.0.1", r));
  t.after(() => new Promise((r) => serwer.close(r)));
  return `http://127.0.0.1:${serwer.address().port}`;
}

const krok = (strona, id) => strona.locator(`#kreator li[data-krok="${id}"]`);
const zrobiony = (strona, id, timeout = 30_000) => krok(strona, id).and(strona.locator('[data-gotowe="true"]')).waitFor({ timeout });

test("kreator: od pustego katalogu domowego do działającego slskd", { timeout: 240_000 }, async (t) => {
  const katalog = mkdtempSync(join(tmpdir(), "korvana-wydania-"));
  t.after(() => rmSync(katalog, { recursive: true, force: true }));
  const portSlskd = await wolnyPort();
  const hosty = await uruchomWydania(t, archiwum(katalog, portSlskd));
  const serwer = await uruchomSerwer(t, {
    kreator: true,
    srodowisko: { KORVANA_HOSTY: hosty, KORVANA_SLSKD_URL: `http://127.0.0.1:${portSlskd}` },
  });
  // The daemon is started detached by the server; it is ended by its recorded id.
  t.after(() => {
    if (atrapa) process.kill(atrapa, "SIGTERM");
  });
  let atrapa = 0;
  const nagrania = join(serwer.dom, "Nagrania");
  mkdirSync(nagrania);
  writeFileSync(join(nagrania, "Delta - Czwarty.mp3"), "");

  const { strona } = await otworzPanel(t, serwer, { hash: "#/ustawienia" });
  const panel = strona.locator("#kreator");
  await panel.getByRole("heading", { name: "Pierwsze uruchomienie — 0 z 5 kroków" }).waitFor();

  await panel.getByLabel("Ścieżka folderu z muzyką").fill("~/Nagrania");
  await panel.getByRole("button", { name: "Wybierz folder…" }).click();
  await zrobiony(strona, "folder");
  assert.equal(await krok(strona, "folder").locator(".kreator-opis").textContent(), `1 utworów w ${nagrania}`);

  await panel.getByRole("button", { name: "Zainstaluj slskd" }).click();
  await zrobiony(strona, "slskd", 60_000);
  assert.equal(await krok(strona, "slskd").locator(".kreator-opis").textContent(), "zainstalowany");

  await panel.getByRole("button", { name: "Zapisz konfigurację" }).click();
  await zrobiony(strona, "konfiguracja");

  await panel.getByLabel("Login Soulseek").fill("dj_testowy");
  await panel.getByLabel("Hasło Soulseek").fill("tajne haslo");
  await panel.getByRole("button", { name: "Zapisz konto" }).click();
  const plikPid = join(serwer.dom, "atrapa.pid");
  for (let i = 0; i < 100 && !existsSync(plikPid); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(plikPid), "slskd was not started");
  atrapa = Number(readFileSync(plikPid, "utf8"));

  // Every step done: the panel goes away and the corner dot turns green.
  await panel.waitFor({ state: "hidden", timeout: 60_000 });
  const stan = await fetch(`${serwer.adres}/api/setup/zavu`).then((o) => o.json());
  assert.equal(stan.gotowe, true, JSON.stringify(stan));
  assert.equal(stan.zrobionych, 5);
  await strona.waitForFunction(() => document.getElementById("polaczenie").dataset.poziom === "green", null, { timeout: 15_000 });
  const u = await fetch(`${serwer.adres}/api/config`).then((o) => o.json());
  assert.equal(u.slskd.logged_in, true);
  assert.equal(u.config.slskd_api_key_set, true);
  assert.ok(!JSON.stringify(u).includes("tajne haslo"));
});
