// Screen "Zdrowie": what is wrong with the library — duplicates (with the copy
// to keep and why), suspect duplicates, damaged and truncated files, missing
// tags and covers. The review runs in the background with a progress bar and
// its report is reused until the library changes.
import { el, odmiana, pobierz, pokazBlad, sledzPostep } from "./wspolne.js";
import { otworzSzczegoly } from "./szczegoly_utworu.js";

const OPIS =
  "Przegląd całej biblioteki: każdy plik jest raz dekodowany do końca (potem wynik jest pamiętany), " +
  "więc pierwszy przegląd dużej biblioteki trwa kilka minut. Niczego tu nie zmieniam — kliknij plik, żeby zobaczyć jego analizy.";

const MIEJSCE = { koniec: "przy końcu", środek: "w środku" };

const ile = (n, jeden, kilka, wiele) => [el("strong", {}, n), ` ${odmiana(n, jeden, kilka, wiele)}`];

const _plik = (rel) => el("button", { class: "zdrowie-plik", type: "button", onclick: () => otworzSzczegoly(rel) }, rel);

function _sekcja(id, tytul, ile, ...tresc) {
  return el(
    "section",
    { class: "zdrowie-sekcja", id },
    el("h2", {}, tytul, " ", el("span", { class: "ile" }, `(${ile})`)),
    ...tresc,
  );
}

function _grupa(g, pewna) {
  return el(
    "div",
    { class: "zdrowie-grupa" },
    el("div", {}, el("strong", {}, `${g.artist || "?"} — ${g.title || "?"}`), ` · ${g.n} ${odmiana(g.n, "plik", "pliki", "plików")}`),
    pewna
      ? el("div", { class: "zdrowie-powod" }, `zostaje: ${g.keep} — ${g.dlaczego}`)
      : el("div", { class: "zdrowie-powod" }, "ten sam utwór, ale długości się różnią — inna wersja albo ucięty plik; sprawdź uchem"),
    el(
      "ul",
      {},
      g.files.map((f) =>
        el(
          "li",
          { "data-plik": f },
          el("span", { class: `zdrowie-znak${pewna && f === g.keep ? " zostaje" : ""}` }, pewna ? (f === g.keep ? "zostaje" : "kopia") : ""),
          _plik(f),
        ),
      ),
    ),
    g.sety?.length ? el("div", { class: "zdrowie-sety" }, `w setach: ${g.sety.join(", ")}`) : null,
  );
}

function _raport(r) {
  const brakTagow = (brak) => brak.map((b) => (b === "ARTIST" ? "wykonawcy" : "tytułu")).join(" i ");
  const czesci = [
    el(
      "div",
      { class: "zdrowie-podsumowanie", id: "zdrowie-podsumowanie" },
      el("span", {}, ile(r.files, "utwór", "utwory", "utworów")),
      el("span", {}, ile(r.problems, "problem", "problemy", "problemów")),
      r.kopii_w_setach
        ? el("span", {}, ile(r.kopii_w_setach, "kopia", "kopie", "kopii"), " w setach (liczone osobno)")
        : null,
    ),
  ];
  if (r.problems === 0 && !r.niesprawdzone?.length) czesci.push(el("p", { class: "zdrowie-stan" }, "Biblioteka jest w porządku."));
  if (r.duplicates.length)
    czesci.push(_sekcja("zdrowie-duplikaty", "Duplikaty", r.duplicates.length, r.duplicates.map((g) => _grupa(g, true))));
  if (r.suspect_duplicates.length)
    czesci.push(
      _sekcja("zdrowie-podejrzane", "Podejrzane duplikaty", r.suspect_duplicates.length,
        r.suspect_duplicates.map((g) => _grupa(g, false))),
    );
  if (r.corrupt_info.length)
    czesci.push(
      _sekcja("zdrowie-uszkodzone", "Uszkodzone i ucięte", r.corrupt_info.length,
        el("ul", { class: "zdrowie-lista" }, r.corrupt_info.map((u) =>
          el("li", { "data-plik": u.file }, _plik(u.file),
            u.gdzie ? el("span", { class: "zdrowie-miejsce" }, ` · psuje się ${MIEJSCE[u.gdzie] ?? u.gdzie}`) : null,
            el("div", { class: "zdrowie-powod" }, u.powod))))),
    );
  if (r.niesprawdzone?.length)
    czesci.push(
      _sekcja("zdrowie-niesprawdzone", "Nie udało się sprawdzić", r.niesprawdzone.length,
        el("ul", { class: "zdrowie-lista" }, r.niesprawdzone.map((u) =>
          el("li", { "data-plik": u.file }, _plik(u.file), el("div", { class: "zdrowie-powod" }, u.powod))))),
    );
  if (r.missing_tags.length)
    czesci.push(
      _sekcja("zdrowie-tagi", "Brakujące tagi", r.missing_tags.length,
        el("ul", { class: "zdrowie-lista" }, r.missing_tags.map((m) =>
          el("li", { "data-plik": m.file }, _plik(m.file), el("span", { class: "zdrowie-powod" }, ` · brak ${brakTagow(m.brak)}`))))),
    );
  if (r.missing_covers.length)
    czesci.push(
      _sekcja("zdrowie-okladki", "Bez okładki", r.missing_covers.length,
        el("details", {}, el("summary", {}, "pokaż pliki"),
          el("ul", { class: "zdrowie-lista" }, r.missing_covers.map((f) => el("li", { "data-plik": f }, _plik(f)))))),
    );
  return czesci;
}

export function pokaz(element, { sygnal, parametry }) {
  const stan = el("p", { class: "zdrowie-stan", id: "zdrowie-stan" });
  const postep = el("progress", { class: "zdrowie-postep", id: "zdrowie-postep", hidden: true });
  const wynik = el("div", { id: "zdrowie-raport" });
  const odswiez = el("button", { class: "przycisk", type: "button" }, "Sprawdź od nowa");
  let sledzenie = null;

  let czekano = false;
  const pokazPostep = (r) => {
    if (r?.w_toku !== true) return;
    czekano = true;
    postep.hidden = false;
    if (r.wszystkie > 0) {
      postep.max = r.wszystkie;
      postep.value = r.zrobione;
      stan.textContent = `Sprawdzam pliki: ${r.zrobione} z ${r.wszystkie}…`;
    } else {
      postep.removeAttribute("value");
      stan.textContent = "Czytam bibliotekę…";
    }
  };

  let numer = 0;
  const przeglad = async (odNowa) => {
    const moj = ++numer;
    czekano = false;
    sledzenie?.zatrzymaj();
    odswiez.disabled = true;
    wynik.replaceChildren();
    stan.textContent = "Czytam bibliotekę…";
    try {
      // Asked afresh, the old report is forgotten once; the polls after it only ask.
      if (odNowa) pokazPostep(await pobierz("/api/health", { parametry: { tlo: 1, odswiez: 1 }, sygnal }));
    } catch {
      stan.textContent = ""; // already shown, or the user left
      odswiez.disabled = false;
      return;
    }
    sledzenie = sledzPostep("/api/health?tlo=1", pokazPostep, { sygnal, coMs: 700 });
    const r = await sledzenie.koniec;
    if (moj !== numer) return; // a newer review took over
    postep.hidden = true;
    odswiez.disabled = false;
    if (!r) {
      stan.textContent = "";
      return;
    }
    if ("w_toku" in r) {
      stan.textContent = "";
      pokazBlad(`przegląd biblioteki nie powiódł się: ${r.blad ?? "nieznany błąd"} — spróbuj ponownie`);
      return;
    }
    stan.textContent =
      r.cached && !czekano ? "Wynik ostatniego przeglądu (biblioteka się nie zmieniła)." : "Przegląd zakończony.";
    wynik.replaceChildren(..._raport(r));
  };

  odswiez.addEventListener("click", () => przeglad(true));
  element.replaceChildren(
    el("h1", {}, "Zdrowie"),
    el("p", { class: "zdrowie-opis" }, OPIS),
    el("div", { class: "zdrowie-przyciski" }, odswiez, postep),
    stan,
    wynik,
  );
  przeglad(parametry.get("odswiez") === "1");
  return () => sledzenie?.zatrzymaj();
}
