// The library screen in a real browser against the real server: a generated
// fixture library (real ffmpeg, a real analysis cache), filtering, sorting,
// covers, the preview player with seeking, trash with undo, the whole-screen
// states, and a 20,000-track library that must keep only a window of rows.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmdirSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { otworzPanel, uruchomPrzegladarke, uruchomSerwer, zapiszAnalizy } from "./wsparcie.mjs";

const ffmpeg = (...argumenty) => execFileSync("ffmpeg", ["-loglevel", "error", "-y", ...argumenty]);

function okladka(folder) {
  const plik = join(folder, "okladka.png");
  ffmpeg("-f", "lavfi", "-i", "color=c=0x3366aa:s=16x16:d=1", "-frames:v", "1", plik);
  return plik;
}

// A tone over a kick at 120 BPM, so the analysis finds a tempo.
const TON_Z_BITEM = (s) => [
  "-f", "lavfi", "-i", `sine=frequency=440:duration=${s}`,
  "-f", "lavfi", "-i", `aevalsrc=0.8*sin(2*PI*60*t)*exp(-30*mod(t\\,0.5)):d=${s}`,
];

function bibliotekaWzorcowa(serwer) {
  const lib = serwer.biblioteka;
  const obraz = okladka(serwer.dom);
  mkdirSync(join(lib, "Żółw"));
  mkdirSync(join(lib, "sub"));
  ffmpeg(...TON_Z_BITEM(40), "-i", obraz, "-filter_complex", "[0:a][1:a]amix=inputs=2[a]", "-map", "[a]", "-map", "2:v",
    "-c:v", "png", "-disposition:v", "attached_pic", "-metadata:s:v", "comment=Cover (front)",
    "-metadata", "artist=Żółw", "-metadata", "title=Łąka o świcie", join(lib, "Żółw", "Żółw - Łąka o świcie.flac"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=330:duration=20", "-metadata", "artist=Bravo", "-metadata", "title=Drugi",
    join(lib, "Bravo - Drugi.mp3"));
  // Only a title tag: artist and title come from the name. A VBR file cut
  // short: its header still promises 10 s.
  const uciety = join(lib, "sub", "Charlie - Trzeci.mp3");
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=550:duration=10", "-q:a", "4", "-metadata", "title=Coś innego", uciety);
  truncateSync(uciety, Math.floor(statSync(uciety).size * 0.55));
  // Long enough (about 14 MB) that the browser buffers only its start and a
  // jump near the end needs a byte range of its own.
  ffmpeg("-f", "lavfi", "-i", "anoisesrc=d=120:c=pink:a=0.3", "-ac", "2", "-metadata", "artist=Delta", "-metadata", "title=Długi",
    join(lib, "Delta - Długi.flac"));
  writeFileSync(join(lib, "zepsuty.flac"), "to nie jest dźwięk\n");
  const set = join(lib, "Sety", "Piątek");
  mkdirSync(set, { recursive: true });
  writeFileSync(join(set, "_korvana.json"), JSON.stringify({ name: "Piątek", files: [] }));
  copyFileSync(join(lib, "Bravo - Drugi.mp3"), join(set, "Bravo - Drugi.mp3"));
  // The cache the listing reads, filled by the real analysis.
  execFileSync(process.env.KORVANA_BIN, ["analizuj", join(lib, "Żółw")], { env: { ...process.env, HOME: serwer.dom }, timeout: 180_000 });
}

// The rows in the page, in table order, as the user reads them.
const wiersze = (strona) =>
  strona.$$eval(".tabela-utworow .wiersz", (rzedy) =>
    rzedy
      .sort((a, b) => a.getAttribute("aria-rowindex") - b.getAttribute("aria-rowindex"))
      .map((r) => {
        const k = (id) => r.querySelector(`.k-${id}`).textContent.trim();
        return {
          artist: k("artist"),
          title: r.querySelector(".k-title .tytul").textContent,
          czas: k("duration"),
          format: k("ext"),
          stan: k("stan"),
          bpm: k("bpm"),
          tonacja: k("camelot"),
          jakosc: k("quality"),
          sety: k("w_setach"),
        };
      }),
  );

// Input is drawn on the next animation frame; two frames later it is on screen.
// A page that stops drawing fails here instead of hanging the run.
// Two frames drawn, or false after 5 s: a headless browser on a loaded machine
// can skip frames for a while, and the checks that follow wait for their rows.
const DWIE_KLATKI = `new Promise((gotowe) => {
  requestAnimationFrame(() => requestAnimationFrame(() => gotowe(true)));
  setTimeout(() => gotowe(false), 5000);
})`;
const poKlatce = (strona) => strona.evaluate(DWIE_KLATKI);
const tytuly = async (strona) => (await wiersze(strona)).map((w) => w.title);
const wiersz = (strona, tytul) => strona.locator(".tabela-utworow .wiersz", { has: strona.locator(".tytul", { hasText: tytul }) });
const audio = (strona, fn) => strona.$eval("audio.podglad", fn);

test("biblioteka", { timeout: 600_000 }, async (t) => {
  const kontekst = await uruchomPrzegladarke(t);

  await t.test("fixture library: rows, covers, filter, sort, preview with seeking, trash with undo", async (t) => {
    const serwer = await uruchomSerwer(t);
    bibliotekaWzorcowa(serwer);
    const lista = await (await fetch(`${serwer.adres}/api/tracks`)).json();
    const analizowany = lista.tracks.find((w) => w.file.startsWith("Żółw"));
    assert.ok(analizowany.analyzed && analizowany.camelot && analizowany.quality, "the analysis left nothing in the cache");

    const { strona, bledy, odpowiedzi } = await otworzPanel(t, serwer, { kontekst, hash: "#/biblioteka" });
    const zakresy = [];
    strona.on("response", async (o) => {
      if (new URL(o.url()).pathname === "/api/audio") zakresy.push({ status: o.status(), range: (await o.request().allHeaders()).range });
    });
    await strona.locator(".tabela-utworow .wiersz").first().waitFor();

    const podsumowanie = strona.locator(".podsumowanie");
    assert.match(await podsumowanie.textContent(), /^5 utworów · [\d,]+ MB · 1 kopia w setach · 2 uszkodzone$/);
    const rzedy = Object.fromEntries((await wiersze(strona)).map((w) => [w.title, w]));
    assert.deepEqual(Object.keys(rzedy).sort(), ["Drugi", "Długi", "Trzeci", "zepsuty", "Łąka o świcie"]);
    assert.deepEqual(rzedy["Łąka o świcie"], {
      artist: "Żółw", title: "Łąka o świcie", czas: "0:40", format: "FLAC24 bit · 44,1 kHz", stan: "",
      bpm: String(analizowany.bpm), tonacja: analizowany.camelot, jakosc: { ok: "dobra", warn: "sprawdź", bad: "zła" }[analizowany.quality], sety: "",
    });
    assert.equal(rzedy.Drugi.sety, "Piątek");
    assert.equal(rzedy.Trzeci.artist, "Charlie");
    assert.match(rzedy.Trzeci.stan, /^uszkodzony\s*ucięty — gra tylko 0:0\d z 0:10$/);
    assert.equal(rzedy.Trzeci.czas, rzedy.Trzeci.stan.match(/gra tylko (0:0\d)/)[1]);
    assert.equal(rzedy.Drugi.bpm, "—");
    assert.match(rzedy.zepsuty.stan, /^uszkodzony\s*plik nie daje się odczytać$/);
    assert.equal(rzedy.zepsuty.czas, "0:00");

    // Only the track with a picture asks for it; the others show the placeholder.
    await wiersz(strona, "Łąka o świcie").locator(".okladka img").waitFor();
    assert.ok(await wiersz(strona, "Łąka o świcie").locator(".okladka img").evaluate((i) => i.complete && i.naturalWidth === 16));
    const okladki = odpowiedzi.filter((o) => new URL(o.url).pathname === "/api/cover");
    assert.deepEqual(okladki.map((o) => [new URL(o.url).searchParams.get("file"), o.status]), [["Żółw/Żółw - Łąka o świcie.flac", 200]]);
    assert.equal(await wiersz(strona, "Drugi").locator(".okladka").textContent(), "♪");

    // Filtering as you type: every word must match, accents and case aside.
    const szukaj = strona.getByRole("searchbox", { name: "Szukaj w bibliotece" });
    for (const [tekst, oczekiwane] of [
      ["zolw LAKA", ["Łąka o świcie"]],
      ["sub/", ["Trzeci"]],
      ["charlie", ["Trzeci"]],
      ["mp3", ["Drugi", "Trzeci"]],
      ["", ["Drugi", "Długi", "Trzeci", "zepsuty", "Łąka o świcie"]],
    ]) {
      await szukaj.fill(tekst);
      await poKlatce(strona);
      assert.deepEqual((await tytuly(strona)).sort(), [...oczekiwane].sort(), tekst);
    }
    await szukaj.fill("nie ma takiego");
    await strona.getByText("Żaden utwór nie pasuje do „nie ma takiego”.").waitFor();
    assert.match(await podsumowanie.textContent(), /^pokazano 0 z 5 utworów/);
    await szukaj.fill("");

    // Sorting by header: Polish order (ł after l, Ł before T), then reversed; length numerically.
    const kolumna = (nazwa) => strona.getByRole("columnheader").filter({ hasText: nazwa });
    await kolumna("Tytuł").getByRole("button").click();
    assert.deepEqual(await tytuly(strona), ["Długi", "Drugi", "Łąka o świcie", "Trzeci", "zepsuty"]);
    assert.equal(await kolumna("Tytuł").getAttribute("aria-sort"), "ascending");
    await kolumna("Tytuł").getByRole("button").click();
    assert.deepEqual(await tytuly(strona), ["zepsuty", "Trzeci", "Łąka o świcie", "Drugi", "Długi"]);
    await kolumna("Czas").getByRole("button").click();
    assert.deepEqual((await wiersze(strona)).map((w) => w.czas), ["0:00", rzedy.Trzeci.czas, "0:20", "0:40", "2:00"]);
    assert.equal(await kolumna("Tytuł").getAttribute("aria-sort"), null);
    // Filtering keeps the chosen order.
    await szukaj.fill("mp3");
    await poKlatce(strona);
    assert.deepEqual(await tytuly(strona), ["Trzeci", "Drugi"]);
    await szukaj.fill("");
    await poKlatce(strona);

    // A click plays; the seek bar jumps far ahead at once, over a byte range.
    await wiersz(strona, "Długi").click();
    await strona.waitForFunction(() => {
      const a = document.querySelector("audio.podglad");
      return !a.paused && a.currentTime > 0.2;
    });
    assert.equal(await audio(strona, (a) => a.src), `${serwer.adres}/api/audio?file=Delta+-+D%C5%82ugi.flac`);
    assert.equal(await strona.locator(".odtwarzacz .tytul").textContent(), "Długi");
    assert.ok(await wiersz(strona, "Długi").evaluate((r) => r.classList.contains("gra")));
    assert.ok(await audio(strona, (a) => a.seekable.length === 1 && a.seekable.start(0) === 0 && a.seekable.end(0) > 119.5));

    await strona.getByRole("slider", { name: "Pozycja w utworze" }).fill("100");
    await strona.waitForFunction(() => {
      const a = document.querySelector("audio.podglad");
      return !a.seeking && a.currentTime >= 100 && a.currentTime < 105;
    });
    const poSkoku = await audio(strona, (a) => a.currentTime);
    await strona.waitForFunction((t) => document.querySelector("audio.podglad").currentTime > t + 0.3, poSkoku);
    assert.match(await strona.locator(".odtwarzacz .teraz").textContent(), /^1:4\d$/);
    assert.ok(zakresy.some((z) => z.status === 206 && Number(/^bytes=(\d+)-/.exec(z.range ?? "")?.[1]) > 0), JSON.stringify(zakresy));
    t.diagnostic(`audio requests: ${zakresy.map((z) => `${z.status} ${z.range}`).join(", ")}`);

    // Pause by clicking the same row; the × closes the player.
    await wiersz(strona, "Długi").click();
    await strona.waitForFunction(() => document.querySelector("audio.podglad").paused);
    await strona.getByTitle("Zatrzymaj i zamknij").click();
    assert.ok(await strona.locator(".odtwarzacz").isHidden());

    // A file that cannot play says why in Polish, never in the browser's English.
    await wiersz(strona, "zepsuty").click();
    const nieGra = strona.locator(".komunikat.blad .tresc", { hasText: "„zepsuty.flac”" });
    await nieGra.waitFor();
    assert.equal(await nieGra.textContent(), "nie udało się odtworzyć „zepsuty.flac”: plik jest uszkodzony (plik nie daje się odczytać)");
    // A cut-off file shows the length it really plays, though its header promises more;
    // the end of the bar says that the file is damaged there, not that the connection dropped.
    await wiersz(strona, "Trzeci").click();
    await strona.waitForFunction(() => document.querySelector("audio.podglad").readyState >= 1);
    assert.ok(await audio(strona, (a) => a.duration > 9.5), "the cut-off header no longer promises 10 s");
    assert.equal(await strona.locator(".odtwarzacz .calosc").textContent(), rzedy.Trzeci.czas);
    await strona.getByRole("slider", { name: "Pozycja w utworze" }).fill("9");
    await strona.locator(".komunikat .tresc", {
      hasText: `„Charlie - Trzeci.mp3”: nie da się przewinąć dalej niż ${rzedy.Trzeci.czas} — plik jest uszkodzony (ucięty`,
    }).waitFor();
    const komunikaty = await strona.locator(".komunikat .tresc").allTextContents();
    assert.ok(!komunikaty.some((k) => /połączeni|error|format/i.test(k)), komunikaty.join("\n"));
    await strona.getByTitle("Zatrzymaj i zamknij").click();
    await strona.locator(".komunikat .zamknij").evaluateAll((z) => z.forEach((p) => p.click()));

    // Trash: confirm, the row goes, the file lies in _korvana_kosz; undo brings both back.
    const plik = join(serwer.biblioteka, "sub", "Charlie - Trzeci.mp3");
    const wKoszu = join(serwer.biblioteka, "sub", "_korvana_kosz", "Charlie - Trzeci.mp3");
    const usun = () => strona.getByRole("button", { name: "Usuń do kosza: sub/Charlie - Trzeci.mp3" }).click();
    const potwierdzenie = strona.getByRole("dialog", { name: "Przenieść „Trzeci” do kosza?" });

    await usun();
    await potwierdzenie.getByRole("button", { name: "Anuluj" }).click();
    assert.ok(existsSync(plik));

    await usun();
    await potwierdzenie.getByRole("button", { name: "Przenieś do kosza" }).click();
    await wiersz(strona, "Trzeci").waitFor({ state: "detached" });
    assert.ok(!existsSync(plik) && existsSync(wKoszu));
    assert.match(await podsumowanie.textContent(), /^4 utwory/);
    await strona.locator(".komunikat", { hasText: "Przeniesiono „Charlie - Trzeci.mp3” do kosza." }).getByRole("button", { name: "Cofnij" }).click();
    await wiersz(strona, "Trzeci").waitFor();
    assert.ok(existsSync(plik) && !existsSync(wKoszu));

    // After a reload the trash panel still offers the file back.
    await usun();
    await potwierdzenie.getByRole("button", { name: "Przenieś do kosza" }).click();
    await wiersz(strona, "Trzeci").waitFor({ state: "detached" });
    await strona.reload({ waitUntil: "networkidle" });
    await strona.getByRole("button", { name: "Kosz", exact: true }).click();
    await strona.getByRole("button", { name: "Przywróć: sub/Charlie - Trzeci.mp3" }).click();
    await wiersz(strona, "Trzeci").waitFor();
    await strona.getByText("Kosz jest pusty — nic nie zostało usunięte.").waitFor();
    assert.ok(existsSync(plik));

    // The detail view with every analysis opens from the row.
    await strona.getByRole("button", { name: "Szczegóły: sub/Charlie - Trzeci.mp3" }).click();
    const szczegoly = strona.locator("#szczegoly-utworu");
    await szczegoly.locator("#szczegoly-tresc[data-gotowe]").waitFor({ timeout: 120_000 });
    assert.match(await szczegoly.locator("#szczegoly-tytul").textContent(), /Trzeci/);
    // Times in the detail view carry tenths ("—" where there is none).
    const siatka = await szczegoly.locator("section[data-sekcja='Siatka i punkty']").textContent();
    assert.match(siatka, /Koniec intro(\d+:\d\d\.\d|—)/);
    await szczegoly.locator("#szczegoly-zamknij").click();
    // The dialog's look stays on the dialog: the row's own button keeps its size.
    const przycisk = strona.getByRole("button", { name: "Szczegóły: sub/Charlie - Trzeci.mp3" });
    assert.ok((await przycisk.boundingBox()).width < 100);

    // The browser drops its own audio requests when it seeks or stops; nothing else may fail.
    assert.deepEqual(bledy.filter((b) => !/\/api\/audio\?.* net::ERR_ABORTED$/.test(b)), []);
  });

  await t.test("missing folder, empty library and a lost server are told in Polish", async (t) => {
    const serwer = await uruchomSerwer(t);
    rmdirSync(serwer.biblioteka); // the disk with the music was unplugged
    const { strona } = await otworzPanel(t, serwer, { kontekst });
    await strona.getByRole("heading", { name: "Nie można otworzyć biblioteki" }).waitFor();
    await strona.getByText(`Serwer odpowiada: nie ma folderu: ${serwer.biblioteka}.`).waitFor();
    assert.ok(await strona.getByRole("link", { name: "Otwórz ustawienia" }).isVisible());
    assert.ok(await strona.getByRole("searchbox").isHidden());

    mkdirSync(serwer.biblioteka);
    await strona.getByRole("button", { name: "Spróbuj ponownie" }).click();
    await strona.getByRole("heading", { name: "Biblioteka jest pusta" }).waitFor();
    await strona.getByText(`W folderze ${serwer.biblioteka} nie ma jeszcze żadnych plików audio.`).waitFor();

    const strona_html = await (await fetch(`${serwer.adres}/`)).text();
    await serwer.zatrzymaj();
    await strona.getByRole("button", { name: "Odśwież" }).click();
    await strona.getByRole("heading", { name: "Nie udało się wczytać biblioteki" }).waitFor();
    await strona.getByText(/^brak połączenia z serwerem Korvany/).waitFor();

    // A screen whose code was never fetched cannot open now: the reason is the server, in Polish.
    await strona.getByRole("link", { name: "Sety" }).click();
    await strona.locator(".komunikat.blad .tresc", { hasText: "nie udało się otworzyć ekranu „Sety”: serwer nie odpowiada" }).waitFor();

    // The page itself from the browser's cache, its scripts from the stopped server.
    const znowu = await kontekst.newPage();
    await znowu.route(`${serwer.adres}/`, (trasa) => trasa.fulfill({ contentType: "text/html; charset=utf-8", body: strona_html }));
    await znowu.goto(`${serwer.adres}/`);
    await znowu.getByRole("heading", { name: "Panel Korvany się nie wczytał" }).waitFor();
    assert.match(await znowu.locator("#ekran").textContent(), /serwer nie odpowiada/);
    await znowu.close();
  });

  await t.test("genre, album, year and comment; tempo range, key and harmonic neighbours; a 1024 px window", async (t) => {
    const serwer = await uruchomSerwer(t);
    // Short real MP3s with their tags, each with a cached tempo and key but the last.
    const UTWORY = [
      { title: "Alfa", album: "Lato", genre: "House", year: 2019, comment: "otwieracz", bpm: 120, camelot: "8A" },
      { title: "Bravo", album: "Zima", genre: "Techno", year: 2021, bpm: 124, camelot: "9A" },
      { title: "Charlie", album: "Lato", genre: "House", year: 2015, comment: "szczyt", bpm: 128, camelot: "8B" },
      { title: "Delta", genre: "Disco", bpm: 126, camelot: "3A" },
      { title: "Echo", album: "Wiosna", genre: "Techno", year: 2019, bpm: 131, camelot: "8A" },
      { title: "Foxtrot", year: 2010, bpm: 118, camelot: "7A" },
      { title: "Golf", album: "Zima" },
    ];
    for (const [nr, u] of UTWORY.entries()) {
      u.sciezka = join(serwer.biblioteka, `${u.title}.mp3`);
      const tagi = { artist: `Wykonawca ${nr}`, title: u.title, album: u.album, genre: u.genre, date: u.year, comment: u.comment };
      ffmpeg("-f", "lavfi", "-i", `sine=frequency=${300 + 50 * nr}:duration=1`, "-b:a", "32k",
        ...Object.entries(tagi).flatMap(([k, v]) => (v === undefined ? [] : ["-metadata", `${k}=${v}`])), u.sciezka);
    }
    zapiszAnalizy(serwer, UTWORY.filter((u) => u.bpm));
    const strona = await kontekst.newPage();
    const bledy = [];
    strona.on("pageerror", (e) => bledy.push(e.message));
    await strona.setViewportSize({ width: 1024, height: 768 });
    await strona.goto(`${serwer.adres}/#/biblioteka`);
    await strona.locator(".tabela-utworow .wiersz").nth(UTWORY.length - 1).waitFor();

    const komorki = (tytul) =>
      wiersz(strona, tytul).evaluate((r) =>
        Object.fromEntries(["album", "genre", "year", "comment", "bpm", "camelot"].map((id) => [id, r.querySelector(`.k-${id}`).textContent])));
    assert.deepEqual(await komorki("Alfa"), { album: "Lato", genre: "House", year: "2019", comment: "otwieracz", bpm: "120", camelot: "8A" });
    assert.deepEqual(await komorki("Golf"), { album: "Zima", genre: "", year: "", comment: "", bpm: "—", camelot: "—" });

    // 1024 px: the wide table scrolls sideways, the row's actions stay whole and on top.
    assert.ok(await strona.locator(".tabela-utworow").evaluate((p) => p.scrollWidth > p.clientWidth));
    const wZasiegu = (lokator) =>
      lokator.evaluate((e) => {
        const r = e.getBoundingClientRect();
        const trafiony = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight && e.contains(trafiony);
      });
    for (const nazwa of ["Szczegóły: Alfa.mp3", "Pasujące do: Alfa.mp3", "Usuń do kosza: Alfa.mp3"])
      assert.ok(await wZasiegu(strona.getByRole("button", { name: nazwa })), nazwa);
    for (const pole of ["BPM od", "BPM do", "Tonacja"]) assert.ok(await wZasiegu(strona.getByLabel(pole, { exact: true })), pole);
    assert.ok(await strona.getByRole("button", { name: "Pasujące do: Golf.mp3" }).isDisabled());

    const widoczne = async () => {
      await poKlatce(strona);
      return (await tytuly(strona)).sort();
    };
    const bpmOd = strona.getByLabel("BPM od", { exact: true });
    const bpmDo = strona.getByLabel("BPM do", { exact: true });
    const tonacja = strona.getByLabel("Tonacja", { exact: true });
    await bpmOd.fill("120");
    await bpmDo.fill("128");
    assert.deepEqual(await widoczne(), ["Alfa", "Bravo", "Charlie", "Delta"]);
    await bpmDo.fill("");
    await bpmOd.fill("125");
    assert.deepEqual(await widoczne(), ["Charlie", "Delta", "Echo"]);
    await bpmOd.fill("");
    await tonacja.selectOption("8A");
    assert.deepEqual(await widoczne(), ["Alfa", "Echo"]);

    // The keys that mix with Alfa's 8A: 7A, 9A, 8B and 8A itself; 3A and the unanalysed track stay out.
    await strona.getByRole("button", { name: "Pasujące do: Alfa.mp3" }).click();
    assert.deepEqual(await widoczne(), ["Alfa", "Bravo", "Charlie", "Echo", "Foxtrot"]);
    assert.equal(await tonacja.locator("option:checked").textContent(), "pasujące do: Wykonawca 0 – Alfa (8A)");
    await bpmOd.fill("119");
    await bpmDo.fill("125");
    assert.deepEqual(await widoczne(), ["Alfa", "Bravo"]);
    assert.match(await strona.locator(".podsumowanie").textContent(), /^pokazano 2 z 7 utworów/);
    await strona.getByRole("searchbox").fill("zima");
    assert.deepEqual(await widoczne(), ["Bravo"]);
    await strona.getByRole("searchbox").fill("");
    // Bounds typed the wrong way round still make a range.
    await bpmOd.fill("125");
    await bpmDo.fill("119");
    assert.deepEqual(await widoczne(), ["Alfa", "Bravo"]);
    await bpmDo.fill("");
    await bpmOd.fill("200");
    await strona.getByText("Żaden utwór nie pasuje do wybranych filtrów.").waitFor();
    await bpmOd.fill("");
    await bpmDo.fill("");
    await tonacja.selectOption({ label: "każda" });
    assert.equal((await widoczne()).length, UTWORY.length);

    // Sorting by the new columns: empty values last both ways, ties in library order.
    const kolumna = (nazwa) => strona.getByRole("columnheader").filter({ hasText: nazwa }).getByRole("button");
    for (const [nazwa, rosnaco, malejaco] of [
      ["Rok", ["Foxtrot", "Charlie", "Alfa", "Echo", "Bravo", "Delta", "Golf"], ["Bravo", "Alfa", "Echo", "Charlie", "Foxtrot", "Delta", "Golf"]],
      ["Gatunek", ["Delta", "Alfa", "Charlie", "Bravo", "Echo", "Foxtrot", "Golf"], ["Bravo", "Echo", "Alfa", "Charlie", "Delta", "Foxtrot", "Golf"]],
      ["Album", ["Alfa", "Charlie", "Echo", "Bravo", "Golf", "Delta", "Foxtrot"], ["Bravo", "Golf", "Echo", "Alfa", "Charlie", "Delta", "Foxtrot"]],
      ["Komentarz", ["Alfa", "Charlie", "Bravo", "Delta", "Echo", "Foxtrot", "Golf"], ["Charlie", "Alfa", "Bravo", "Delta", "Echo", "Foxtrot", "Golf"]],
    ]) {
      await kolumna(nazwa).click();
      await poKlatce(strona);
      assert.deepEqual(await tytuly(strona), rosnaco, nazwa);
      await kolumna(nazwa).click();
      await poKlatce(strona);
      assert.deepEqual(await tytuly(strona), malejaco, `${nazwa} reversed`);
    }
    assert.deepEqual(bledy, []);
  });

  await t.test("20,000 tracks: only a window of rows in the page, filter and sort, long tasks while scrolling", async (t) => {
    const serwer = await uruchomSerwer(t);
    const LICZBA = 20_000;
    // One tiny tagged MP3 with a cover, copied with a distinct ID3v1 title at the end.
    const wzor = join(serwer.dom, "wzor.mp3");
    ffmpeg("-f", "lavfi", "-i", "sine=duration=0.2", "-i", okladka(serwer.dom), "-map", "0:a", "-map", "1:v",
      "-c:v", "mjpeg", "-disposition:v", "attached_pic", "-id3v2_version", "3", "-metadata", "artist=Wykonawca", wzor);
    const dzwiek = readFileSync(wzor);
    const sciezki = [];
    for (let n = 0; n < LICZBA; n++) {
      const rel = `Wykonawca ${Math.floor(n / 400)}/Album ${Math.floor(n / 100) % 4}/${n % 100} - Utwor ${n}.mp3`;
      const sciezka = join(serwer.biblioteka, rel);
      sciezki.push(rel);
      if (n % 100 === 0) mkdirSync(dirname(sciezka), { recursive: true });
      const v1 = Buffer.alloc(128);
      v1.write("TAG", 0, "latin1");
      v1.write(`Utwór ${(n * 7919) % LICZBA}`, 3, "latin1");
      writeFileSync(sciezka, Buffer.concat([dzwiek, v1]));
    }

    const przegladarka = await uruchomPrzegladarke(t);
    await przegladarka.addInitScript(() => {
      window.__dlugie = [];
      new PerformanceObserver((l) => window.__dlugie.push(...l.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
    });
    const { strona, bledy, odpowiedzi } = await otworzPanel(t, serwer, { kontekst: przegladarka });
    await strona.locator(".tabela-utworow .wiersz").first().waitFor({ timeout: 120_000 });
    // Long tasks (over 50 ms) since the last call: the longest, and how many.
    const dlugie = async () => {
      const czasy = await strona.evaluate(() => window.__dlugie.splice(0));
      return { ms: Math.max(0, ...czasy), ile: czasy.length };
    };
    const najdluzsze = async () => (await dlugie()).ms;
    const zaladowanie = await najdluzsze();

    assert.match(await strona.locator(".podsumowanie").textContent(), /^20\s000 utworów/);
    assert.equal(await strona.locator(".tabela-utworow").getAttribute("aria-rowcount"), String(LICZBA + 1));

    // Top to bottom, a screenful per frame: the page never holds more than a window.
    const przewijanie = await strona.evaluate(async (dwieKlatki) => {
      const pudlo = document.querySelector(".tabela-utworow");
      const klatka = new Function(`return ${dwieKlatki}`);
      let najwiecej = 0;
      let bezKlatki = 0;
      const krokow = Math.ceil(pudlo.scrollHeight / pudlo.clientHeight);
      // About 400 stops from top to bottom, each a screenful or a few further.
      const skok = Math.max(1, Math.round(krokow / 400));
      const start = performance.now();
      for (let krok = skok; krok < krokow + skok; krok += skok) {
        pudlo.scrollTop = krok * pudlo.clientHeight;
        if (!(await klatka())) bezKlatki++;
        najwiecej = Math.max(najwiecej, pudlo.querySelectorAll(".wiersz").length);
      }
      for (let proba = 0; proba < 10 && !pudlo.querySelector(`.wiersz[aria-rowindex="${pudlo.getAttribute("aria-rowcount")}"]`); proba++)
        await klatka();
      const ostatni = [...pudlo.querySelectorAll(".wiersz")].map((r) => Number(r.getAttribute("aria-rowindex")));
      return { najwiecej, krokow, skok, bezKlatki, ms: performance.now() - start, ostatni: Math.max(...ostatni) };
    }, DWIE_KLATKI);
    const wPrzewijaniu = await dlugie();
    assert.ok(przewijanie.krokow > 100, JSON.stringify(przewijanie));
    assert.ok(przewijanie.najwiecej < 100, `${przewijanie.najwiecej} rows in the page`);
    assert.equal(przewijanie.ostatni, LICZBA + 1);
    // The listing comes in path order, so the last path ends the table.
    assert.ok(await strona.getByText(sciezki.sort().at(-1), { exact: true }).isVisible());

    // Covers wait until scrolling stops: far fewer requests than rows passed by.
    await strona.waitForTimeout(500);
    const okladek = odpowiedzi.filter((o) => new URL(o.url).pathname === "/api/cover").length;
    assert.ok(okladek > 0 && okladek < 2000, `${okladek} cover requests`);

    // Sorting by title, then the other way round (the order of keys is kept).
    const tytul = strona.getByRole("columnheader").filter({ hasText: "Tytuł" }).getByRole("button");
    const pierwszy = strona.locator(".wiersz[aria-rowindex='2'] .tytul");
    await tytul.click();
    await strona.locator(".tabela-utworow").evaluate((p) => (p.scrollTop = 0));
    await pierwszy.filter({ hasText: /^Utwór 0$/ }).waitFor();
    const sortowanie = await najdluzsze();
    await tytul.click();
    await pierwszy.filter({ hasText: /^Utwór 19999$/ }).waitFor();
    const odwrocenie = await najdluzsze();

    // One track has the number in its title, another in its file name.
    await strona.getByRole("searchbox").pressSequentially("utwór 12345", { delay: 20 });
    await strona.locator(".podsumowanie", { hasText: /^pokazano 2 z 20\s000 utworów/ }).waitFor();
    assert.equal(await strona.locator(".tabela-utworow .wiersz").count(), 2);
    const filtrowanie = await najdluzsze();

    t.diagnostic(
      `20000 rows, longest task while scrolling top to bottom: ${wPrzewijaniu.ms.toFixed(0)} ms, ${wPrzewijaniu.ile} tasks over 50 ms ` +
        `(${przewijanie.krokow} screenfuls, ${przewijanie.skok} per stop, in ${(przewijanie.ms / 1000).toFixed(1)} s, ` +
        `at most ${przewijanie.najwiecej} rows in the page, ${przewijanie.bezKlatki} stops without a frame in 5 s); ` +
        `loading: ${zaladowanie.toFixed(0)} ms, sorting by title: ${sortowanie.toFixed(0)} ms, reversing it: ${odwrocenie.toFixed(0)} ms, filtering as you type: ${filtrowanie.toFixed(0)} ms; ` +
        `${okladek} cover requests`,
    );
    assert.deepEqual(bledy, []);
  });
});
