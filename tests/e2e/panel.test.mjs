// The dashboard shell in a real browser against the real server: stamped
// scripts, navigation, error messages, progress polling and confirmations.

import assert from "node:assert/strict";
import { test } from "node:test";
import { otworzPanel, uruchomPrzegladarke, uruchomSerwer, uruchomSlskd } from "./wsparcie.mjs";

const EKRANY = ["Biblioteka", "Zdrowie", "Sety", "Import", "Pobieranie", "Historia", "Eksport", "Ustawienia"];

// Runs `kod` in the page with the dashboard's own shared module (the import
// map gives the same stamped instance the screens use).
const zWspolnym = (strona, kod, arg) =>
  strona.evaluate(
    async ([kod, arg]) => {
      const w = await import("/static/ekrany/wspolne.js");
      return new Function("w", "arg", `return (async () => { ${kod} })();`)(w, arg);
    },
    [kod, arg],
  );

const komunikaty = (strona) => strona.locator("#komunikaty .komunikat.blad .tresc").allTextContents();

test("panel", { timeout: 180_000 }, async (t) => {
  // The dot is green only while Soulseek answers too.
  const serwer = await uruchomSerwer(t, { srodowisko: { KORVANA_SLSKD_URL: await uruchomSlskd(t) } });
  const kontekst = await uruchomPrzegladarke(t);

  await t.test("every script and style loads under the stamp, every screen opens, no console errors", async () => {
    const html = await (await fetch(`${serwer.adres}/`)).text();
    assert.ok(!html.includes("__WERSJA__"));
    const stempel = html.match(/\?v=(0\.5\.0-\d+)/)?.[1];
    assert.ok(stempel, "index.html carries no stamped address");

    const { strona, bledy, odpowiedzi } = await otworzPanel(t, serwer, { kontekst });
    assert.match(strona.url(), /#\/biblioteka$/);

    for (const nazwa of EKRANY) {
      await strona.getByRole("link", { name: nazwa, exact: true }).click();
      await strona.locator("section[data-ekran] h1", { hasText: nazwa }).waitFor();
      assert.equal(await strona.locator("#menu a[aria-current=page]").textContent(), nazwa);
    }
    await strona.goBack();
    await strona.locator("section[data-ekran] h1", { hasText: "Eksport" }).waitFor();
    await strona.locator("#polaczenie[data-poziom=green]").waitFor();

    const statyczne = odpowiedzi.filter((o) => new URL(o.url).pathname.startsWith("/static/"));
    const sciezki = new Set(statyczne.map((o) => new URL(o.url).pathname));
    for (const plik of ["nawigacja.js", "wspolne.js", "panel.css", "biblioteka.js", "ustawienia.js"]) {
      assert.ok(sciezki.has(`/static/ekrany/${plik}`), `${plik} was not loaded`);
    }
    for (const o of statyczne) {
      assert.equal(o.status, 200, o.url);
      assert.equal(new URL(o.url).searchParams.get("v"), stempel, `${o.url} is not stamped`);
    }
    assert.deepEqual(bledy, []);
  });

  await t.test("stary.html stands on its own and shows the server's answer", async () => {
    const { strona } = await otworzPanel(t, serwer, { hash: "stary", kontekst });
    await strona.getByText("Serwer działa, wersja 0.5.0.").waitFor();
    assert.equal(await strona.locator("a[href='/']").count(), 1);
  });

  await t.test("the server's detail reaches the user", async () => {
    const { strona } = await otworzPanel(t, serwer, { hash: "#/nie-ma-takiego-ekranu", kontekst });
    await strona.locator("section[data-ekran=biblioteka]").waitFor();
    assert.match((await komunikaty(strona)).join("\n"), /nie ma ekranu „nie-ma-takiego-ekranu”/);

    // A GET and a JSON POST: both pass the request guard and come back with the
    // 404 detail, which is shown once however often it repeats.
    const wyniki = await zWspolnym(
      strona,
      `w.wyczyscKomunikaty();
       const wyniki = [];
       for (const wolanie of [() => w.pobierz("/api/nie-ma"), () => w.wyslij("/api/nie-ma", {a: 1}),
                              () => w.pobierz("/api/nie-ma")]) {
         try { await wolanie(); wyniki.push("ok"); } catch (e) { wyniki.push(e.name + " " + e.status + " " + e.detail); }
       }
       return wyniki;`,
    );
    assert.deepEqual(wyniki, Array(3).fill("BladApi 404 nie ma takiego adresu API"));
    assert.deepEqual(await komunikaty(strona), ["nie ma takiego adresu API"]);
    assert.ok(await strona.locator("#komunikaty .komunikat.blad").isVisible());

    await strona.locator("#komunikaty .zamknij").click();
    assert.deepEqual(await komunikaty(strona), []);

    // A quiet call leaves showing to the caller.
    assert.equal(await zWspolnym(strona, `try { await w.pobierz("/api/nie-ma", {cicho: true}); } catch (e) { return e.detail; }`),
      "nie ma takiego adresu API");
    assert.deepEqual(await komunikaty(strona), []);
  });

  await t.test("progress is followed until done, stopped on error and on request", async () => {
    const { strona } = await otworzPanel(t, serwer, { kontekst });
    const przypadki = [
      {
        nazwa: "runs to the end",
        odpowiedzi: [
          { w_toku: true, zrobione: 1, wszystkie: 3 },
          { w_toku: true, zrobione: 2, wszystkie: 3 },
          { files: 3, cached: false },
        ],
        koniec: { files: 3, cached: false },
        rekordow: 3,
        zadan: 3,
        blad: null,
      },
      {
        nazwa: "server error ends it",
        odpowiedzi: [{ w_toku: true, zrobione: 1, wszystkie: 3 }, { status: 500, detail: "dysk został odłączony" }],
        koniec: null,
        rekordow: 1,
        zadan: 2,
        blad: "dysk został odłączony",
      },
      {
        nazwa: "stopped by the screen",
        odpowiedzi: [{ w_toku: true }, { w_toku: true }, { w_toku: false }],
        zatrzymajPo: 1,
        koniec: null,
        rekordow: 1,
        zadan: 1,
        blad: null,
      },
    ];
    for (const p of przypadki) {
      let zadan = 0;
      await strona.route("**/api/probny-postep", (trasa) => {
        const o = p.odpowiedzi[Math.min(zadan++, p.odpowiedzi.length - 1)];
        return trasa.fulfill({
          status: o.status ?? 200,
          contentType: "application/json",
          body: JSON.stringify(o.status ? { detail: o.detail } : o),
        });
      });
      const wynik = await zWspolnym(
        strona,
        `w.wyczyscKomunikaty();
         const rekordy = [];
         const s = w.sledzPostep("/api/probny-postep", (r) => {
           rekordy.push(r);
           if (rekordy.length === arg) s.zatrzymaj();
         }, {coMs: 5});
         // A helper that never finishes fails here instead of hanging the run.
         const koniec = await Promise.race([s.koniec, new Promise((r) => setTimeout(() => r("nie skończył"), 5000))]);
         s.zatrzymaj();
         await new Promise((r) => setTimeout(r, 100));
         return {koniec, rekordow: rekordy.length};`,
        p.zatrzymajPo ?? -1,
      );
      assert.deepEqual(wynik, { koniec: p.koniec, rekordow: p.rekordow }, p.nazwa);
      assert.equal(zadan, p.zadan, `${p.nazwa}: polling went on`);
      assert.deepEqual(await komunikaty(strona), p.blad ? [p.blad] : [], p.nazwa);
      await strona.unroute("**/api/probny-postep");
    }
  });

  await t.test("a destructive action waits for the user's answer in a modal dialog", async () => {
    const { strona } = await otworzPanel(t, serwer, { kontekst });
    const odpowiedzi = [
      ["Anuluj", () => strona.getByRole("button", { name: "Anuluj" }).click(), false],
      ["Escape", () => strona.keyboard.press("Escape"), false],
      ["Enter on the focused default", () => strona.keyboard.press("Enter"), false],
      ["the confirming button", () => strona.getByRole("button", { name: "Przenieś do kosza" }).click(), true],
    ];
    for (const [nazwa, odpowiedz, oczekiwane] of odpowiedzi) {
      await strona.evaluate(async () => {
        const w = await import("/static/ekrany/wspolne.js");
        window.__odpowiedz = w.potwierdz({
          tytul: "Przenieść 2 pliki do kosza?",
          tresc: "Pliki trafią do _korvana_kosz i można je przywrócić.",
          tak: "Przenieś do kosza",
        });
      });
      const dialog = strona.getByRole("dialog", { name: "Przenieść 2 pliki do kosza?" });
      await dialog.waitFor();
      assert.ok(await dialog.evaluate((d) => d.matches(":modal")), nazwa);
      await odpowiedz();
      const wynik = strona.evaluate(() => Promise.race([window.__odpowiedz, new Promise((r) => setTimeout(r, 5000, "bez odpowiedzi"))]));
      assert.equal(await wynik, oczekiwane, nazwa);
      await dialog.waitFor({ state: "hidden" });
    }
  });

  await t.test("losing the server is shown in the corner and on the next call", async () => {
    const { strona } = await otworzPanel(t, serwer, { kontekst });
    await serwer.zatrzymaj();
    await strona.locator("#polaczenie[data-poziom=red]").waitFor({ timeout: 15_000 });
    const detail = await zWspolnym(strona, `try { await w.pobierz("/api/status"); } catch (e) { return e.status + " " + e.detail; }`);
    assert.match(detail, /^0 brak połączenia z serwerem Korvany/);
    assert.equal((await komunikaty(strona)).length, 1);
  });
});

test("a library folder that is not there is said on every screen", { timeout: 120_000 }, async (t) => {
  const serwer = await uruchomSerwer(t, { srodowisko: { KORVANA_LIBRARY_FOLDER: "/nie/ma/dysku/Sety" } });
  const { strona, bledy } = await otworzPanel(t, serwer);
  const pasek = strona.locator("#ostrzezenia");
  const zdanie = `ustawiony folder biblioteki /nie/ma/dysku/Sety nie istnieje — używam folderu ${serwer.biblioteka}`;
  await pasek.getByText(zdanie, { exact: true }).waitFor();
  await strona.getByRole("link", { name: "Eksport", exact: true }).click();
  await strona.locator("section[data-ekran] h1", { hasText: "Eksport" }).waitFor();
  assert.ok(await pasek.isVisible());
  assert.deepEqual(await pasek.locator("p").allTextContents(), [zdanie]);
  assert.deepEqual(bledy, []);
});
