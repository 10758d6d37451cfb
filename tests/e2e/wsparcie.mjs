// Shared by the browser tests: the real server binary on a free port with a
// temporary HOME, and Debian's Chromium driven by playwright-core.
//
//   const srv = await uruchomSerwer(t);                 // stopped after the test
//   const { strona, bledy, odpowiedzi } = await otworzPanel(t, srv);
//
// Both register their own clean-up through t.after, so a failing test leaves
// no process or temporary folder behind.

import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { chromium } from "playwright-core";

const CZEKAJ_NA_SERWER_MS = 30_000;

export const CHROMIUM = process.env.KORVANA_CHROMIUM || "/usr/bin/chromium";

export function wolnyPort() {
  return new Promise((rozwiaz, odrzuc) => {
    const s = createServer();
    s.once("error", odrzuc);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => rozwiaz(port));
    });
  });
}

const uspij = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts KORVANA_BIN with a fresh HOME holding an empty library folder
// (HOME/Muzyka, also returned as `biblioteka`). `srodowisko` adds variables.
// The background analysis of the library is switched off before the test
// adds any file (fixtures stay as the test made them) unless `analizaWTle`.
// The setup wizard counts as skipped (its panel would push every screen down)
// unless `kreator`.
export async function uruchomSerwer(t, { srodowisko = {}, analizaWTle = false, kreator = false } = {}) {
  const bin = process.env.KORVANA_BIN;
  if (!bin) throw new Error("KORVANA_BIN must name the korvana executable");
  const dom = mkdtempSync(join(tmpdir(), "korvana-e2e-"));
  const biblioteka = join(dom, "Muzyka");
  mkdirSync(biblioteka);
  const port = await wolnyPort();
  const env = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: dom,
    KORVANA_PORT: String(port),
    KORVANA_BEZ_PRZEGLADARKI: "1",
    KORVANA_LIBRARY_FOLDER: biblioteka,
    ...(kreator ? {} : { KORVANA_KREATOR_POMINIETY: "1" }),
    // Lets the same tests run against another copy of the dashboard's files.
    ...(process.env.KORVANA_STATIC ? { KORVANA_STATIC: process.env.KORVANA_STATIC } : {}),
    ...srodowisko,
  };
  const proces = spawn(resolve(bin), [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let wyjscie = "";
  proces.stdout.on("data", (d) => (wyjscie += d));
  proces.stderr.on("data", (d) => (wyjscie += d));
  const zakonczony = new Promise((r) => proces.once("exit", (kod, sygnal) => r({ kod, sygnal })));
  let dziala = true;
  zakonczony.then(() => (dziala = false));

  const zatrzymaj = async () => {
    if (dziala) {
      proces.kill("SIGTERM");
      const wynik = await Promise.race([zakonczony, uspij(10_000).then(() => null)]);
      if (!wynik) {
        proces.kill("SIGKILL");
        await zakonczony;
      }
    }
    rmSync(dom, { recursive: true, force: true });
  };
  t.after(zatrzymaj);

  const adres = `http://127.0.0.1:${port}`;
  const termin = Date.now() + CZEKAJ_NA_SERWER_MS;
  for (;;) {
    if (!dziala) throw new Error(`the server ended before answering:\n${wyjscie}`);
    try {
      const odp = await fetch(`${adres}/api/status`);
      if (odp.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > termin) throw new Error(`the server did not answer /api/status in time:\n${wyjscie}`);
    await uspij(100);
  }
  if (!analizaWTle) {
    const odp = await fetch(`${adres}/api/obserwator`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ wlaczony: false }),
    });
    if (!odp.ok) throw new Error(`could not switch the background analysis off: ${await odp.text()}`);
  }
  return { adres, port, dom, biblioteka, wyjscie: () => wyjscie, zatrzymaj };
}

// A headless Chromium with an empty profile; closed after the test.
export async function uruchomPrzegladarke(t) {
  const profil = mkdtempSync(join(tmpdir(), "korvana-chromium-"));
  const kontekst = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  t.after(async () => {
    await kontekst.close();
    rmSync(profil, { recursive: true, force: true });
  });
  return kontekst;
}

// Opens the dashboard at `hash` and records what goes wrong on the way:
// `bledy` (console errors, uncaught exceptions, failed requests) and
// `odpowiedzi` (every response: { url, status }).
export async function otworzPanel(t, serwer, { hash = "", kontekst } = {}) {
  kontekst ??= await uruchomPrzegladarke(t);
  const strona = await kontekst.newPage();
  const bledy = [];
  const odpowiedzi = [];
  strona.on("console", (k) => {
    if (k.type() === "error") bledy.push(`konsola: ${k.text()}`);
  });
  strona.on("pageerror", (e) => bledy.push(`wyjątek: ${e.message}`));
  strona.on("requestfailed", (z) => bledy.push(`żądanie nieudane: ${z.url()} ${z.failure()?.errorText ?? ""}`));
  strona.on("response", (o) => odpowiedzi.push({ url: o.url(), status: o.status() }));
  await strona.goto(`${serwer.adres}/${hash}`, { waitUntil: "networkidle" });
  return { strona, bledy, odpowiedzi, kontekst };
}

// Starts the fake slskd (KORVANA_SLSKD_ATRAPA, else beside KORVANA_BIN in the
// build tree) with `scenariusze` (its JSON settings); stopped after the test.
// Resolves to its base address for KORVANA_SLSKD_URL.
export async function uruchomSlskd(t, scenariusze = {}) {
  const bin = process.env.KORVANA_SLSKD_ATRAPA || join(dirname(resolve(process.env.KORVANA_BIN ?? ".")), "tests", "slskd_atrapa");
  const katalog = mkdtempSync(join(tmpdir(), "korvana-slskd-"));
  const plik = join(katalog, "scenariusze.json");
  writeFileSync(plik, JSON.stringify(scenariusze));
  const proces = spawn(bin, [plik], { stdio: ["ignore", "pipe", "inherit"] });
  const zakonczony = new Promise((r) => proces.once("exit", r));
  t.after(async () => {
    if (proces.exitCode === null && proces.signalCode === null) {
      proces.kill("SIGTERM");
      await zakonczony;
    }
    rmSync(katalog, { recursive: true, force: true });
  });
  const port = await new Promise((rozwiaz, odrzuc) => {
    let wyjscie = "";
    proces.stdout.on("data", (d) => {
      wyjscie += d;
      const linia = wyjscie.split("\n");
      if (linia.length > 1) rozwiaz(Number(linia[0]));
    });
    proces.once("exit", (kod) => odrzuc(new Error(`the fake slskd ended (${kod}) before giving its port`)));
  });
  return `http://127.0.0.1:${port}`;
}

// The tempo/key analysis's version in the cache; a record of another version is recomputed.
const WERSJA_HARMONIC = Number(
  readFileSync(new URL("../../korvana/biblioteka/cache.cpp", import.meta.url), "utf8").match(/\{"harmonic", (\d+)\}/)[1],
);

// Cached tempo/key records for existing library files ({ sciezka, bpm, camelot }),
// written as the server keeps them: keyed by a content fingerprint, which for a
// file under 64 KiB is the MD5 of its size, a NUL and its bytes.
export function zapiszAnalizy(serwer, utwory) {
  const wpisy = {};
  for (const { sciezka, bpm, camelot } of utwory) {
    const bajty = readFileSync(sciezka);
    if (bajty.length >= 64 * 1024) throw new Error(`${sciezka} is too big for a whole-content fingerprint`);
    const odcisk = createHash("md5").update(`${bajty.length}\0`).update(bajty).digest("hex");
    wpisy[odcisk] = {
      path: sciezka, paths: [sciezka], mtime_ns: 0, size: bajty.length, cached_at: "2026-01-01T00:00:00", wersja: WERSJA_HARMONIC,
      data: { bpm, key: "?", camelot, confidence_bpm: 0.9, confidence_key: 0.9, key_alt: "" },
    };
  }
  const katalog = join(serwer.dom, ".korvana", "cache");
  mkdirSync(katalog, { recursive: true });
  writeFileSync(join(katalog, "harmonic.json"), JSON.stringify({ kind: "harmonic", format: 2, entries: wpisy }));
}
