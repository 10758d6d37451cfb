// The dashboard shell: the menu, hash routing (#/zdrowie?odswiez=1), the
// connection dot, the background-analysis strip and the setup wizard.
//
// How a screen plugs in:
//   1. Write ekrany/<nazwa>.js exporting `pokaz(element, kontekst)`. It renders
//      the screen into `element` (a fresh, empty <section>) and may be async.
//      kontekst.parametry - URLSearchParams of the part of the hash after "?";
//      kontekst.sygnal    - AbortSignal fired when the user leaves the screen
//                           (pass it to zapytaj()/sledzPostep() of wspolne.js);
//      kontekst.przejdz   - przejdz(id, parametry) opens another screen.
//      It may return (or resolve to) a function called when the user leaves
//      (stop a player, drop listeners on window).
//   2. Add one line to EKRANY below: the hash id, the menu label, the file.
// Shared code is imported as "./wspolne.js"; the screen itself is loaded here
// with the cache stamp, so no screen ever runs from a stale cache.

import { uruchomKreatora } from "./kreator.js";
import { uruchomPasekObserwatora } from "./obserwator.js";
import { BladApi, el, pobierz, pokazBlad, pokazOstrzezenia } from "./wspolne.js";

export const EKRANY = [
  { id: "biblioteka", nazwa: "Biblioteka", modul: "biblioteka.js" },
  { id: "zdrowie", nazwa: "Zdrowie", modul: "zdrowie.js" },
  { id: "sety", nazwa: "Sety", modul: "sety.js" },
  { id: "import", nazwa: "Import", modul: "import.js" },
  { id: "pobieranie", nazwa: "Pobieranie", modul: "pobieranie.js" },
  { id: "eksport", nazwa: "Eksport", modul: "eksport.js" },
  { id: "historia", nazwa: "Historia", modul: "historia.js" },
  { id: "ustawienia", nazwa: "Ustawienia", modul: "ustawienia.js" },
];

const STEMPEL = new URL(import.meta.url).searchParams.get("v");
const STATUS_CO_MS = 5000;

let _otwarty = null; // { kontroler, sprzatanie } of the screen on view
let _numer = 0; // guards against a slow screen load finishing after the user moved on

function _trasa() {
  const hash = location.hash.replace(/^#\/?/, "");
  const znak = hash.indexOf("?");
  return {
    id: znak < 0 ? hash : hash.slice(0, znak),
    parametry: new URLSearchParams(znak < 0 ? "" : hash.slice(znak + 1)),
  };
}

export function przejdz(id, parametry = {}) {
  const zapytanie = new URLSearchParams(parametry).toString();
  location.hash = `#/${id}${zapytanie ? `?${zapytanie}` : ""}`;
}

function _opusc() {
  if (!_otwarty) return;
  const { kontroler, sprzatanie } = _otwarty;
  _otwarty = null;
  kontroler.abort();
  if (typeof sprzatanie === "function") {
    try {
      sprzatanie();
    } catch (e) {
      pokazBlad(`błąd panelu przy zamykaniu ekranu: ${e.message}`);
    }
  }
}

function _zaznaczMenu(id) {
  for (const link of document.querySelectorAll("#menu a")) {
    if (link.dataset.ekran === id) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
}

async function _pokazEkran() {
  let { id, parametry } = _trasa();
  let ekran = EKRANY.find((e) => e.id === id);
  if (!ekran) {
    if (id) pokazBlad(`nie ma ekranu „${id}” — otwieram bibliotekę`);
    ekran = EKRANY[0];
    parametry = new URLSearchParams();
    history.replaceState(null, "", `#/${ekran.id}`);
  }
  const numer = ++_numer;
  _opusc();
  _zaznaczMenu(ekran.id);
  document.title = `${ekran.nazwa} — Korvana`;

  const element = el("section", { class: "tresc-ekranu", "data-ekran": ekran.id });
  document.getElementById("ekran").replaceChildren(element);
  const otwarty = { kontroler: new AbortController(), sprzatanie: null };
  _otwarty = otwarty;
  try {
    const modul = await import(`./${ekran.modul}${STEMPEL ? `?v=${encodeURIComponent(STEMPEL)}` : ""}`).catch(async (e) => {
      // A module that cannot be fetched mostly means the server is gone; the browser's words for it are English.
      const odpowiada = await pobierz("/api/status", { cicho: true }).then(() => true, (b) => b.status !== 0);
      throw odpowiada ? e : new Error("serwer nie odpowiada");
    });
    if (numer !== _numer) return;
    const sprzatanie = await modul.pokaz(element, { parametry, sygnal: otwarty.kontroler.signal, przejdz });
    if (_otwarty === otwarty) otwarty.sprzatanie = sprzatanie;
    else if (typeof sprzatanie === "function") sprzatanie(); // left while it was loading
  } catch (e) {
    if (numer !== _numer || e.name === "AbortError" || e instanceof BladApi) return; // BladApi is already shown
    pokazBlad(`nie udało się otworzyć ekranu „${ekran.nazwa}”: ${e.message}`);
  }
}

function _zbudujMenu() {
  document
    .getElementById("menu")
    .replaceChildren(...EKRANY.map((e) => el("a", { href: `#/${e.id}`, "data-ekran": e.id }, e.nazwa)));
}

// The dot in the corner: green while the server (and later Soulseek) answers;
// the server's standing warnings go to the strip above the screen.
async function _sprawdzPolaczenie() {
  const znacznik = document.getElementById("polaczenie");
  const opis = document.getElementById("polaczenie-opis");
  try {
    const status = await pobierz("/api/status", { cicho: true });
    znacznik.dataset.poziom = status?.level || "green";
    opis.textContent = status?.label || "serwer działa";
    znacznik.title = status?.hint || `Korvana ${status?.wersja ?? ""}`.trim();
    pokazOstrzezenia(status?.ostrzezenia);
  } catch (e) {
    znacznik.dataset.poziom = "red";
    opis.textContent = e.status === 0 ? "brak połączenia z serwerem" : "serwer zgłasza błąd";
    znacznik.title = e.detail || "";
  }
  setTimeout(_sprawdzPolaczenie, STATUS_CO_MS);
}

_zbudujMenu();
window.addEventListener("hashchange", _pokazEkran);
_pokazEkran();
_sprawdzPolaczenie();
uruchomPasekObserwatora(document.getElementById("obserwator"));
uruchomKreatora(document.getElementById("kreator")).catch(() => {});
