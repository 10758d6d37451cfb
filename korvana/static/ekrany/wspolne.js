// Shared by every screen: calls to the server, messages to the user, following
// long work by its progress record, confirmation before destructive actions,
// and the Polish forms of times and counts.
// Import it as "./wspolne.js"; the page's import map loads the stamped copy.

const BRAK_POLACZENIA = "brak połączenia z serwerem Korvany — sprawdź, czy program nadal działa";
const NAJWIECEJ_KOMUNIKATOW = 5;

// A failed call; `detail` is the Polish sentence the server sent (or ours).
export class BladApi extends Error {
  constructor(detail, status) {
    super(detail);
    this.name = "BladApi";
    this.detail = detail;
    this.status = status; // 0 when the server could not be reached
  }
}

// Builds an element: `el("button", {class: "przycisk", onclick: f}, "Usuń")`.
// Text children become text nodes, so names from the library are never parsed as HTML.
export function el(znacznik, wlasciwosci = {}, ...dzieci) {
  const wezel = document.createElement(znacznik);
  for (const [klucz, wartosc] of Object.entries(wlasciwosci ?? {})) {
    if (wartosc === undefined || wartosc === null || wartosc === false) continue;
    if (klucz.startsWith("on") && typeof wartosc === "function") wezel.addEventListener(klucz.slice(2), wartosc);
    else if (klucz in wezel && typeof wartosc !== "string") wezel[klucz] = wartosc;
    else wezel.setAttribute(klucz, wartosc === true ? "" : String(wartosc));
  }
  for (const dziecko of dzieci.flat()) {
    if (dziecko === undefined || dziecko === null || dziecko === false) continue;
    wezel.append(dziecko instanceof Node ? dziecko : document.createTextNode(String(dziecko)));
  }
  return wezel;
}

// An address with query parameters; empty (undefined/null) values are left out.
export function adres(sciezka, parametry = {}) {
  const zapytanie = new URLSearchParams();
  for (const [klucz, wartosc] of Object.entries(parametry)) {
    if (wartosc !== undefined && wartosc !== null) zapytanie.append(klucz, String(wartosc));
  }
  const tekst = zapytanie.toString();
  return tekst ? `${sciezka}?${tekst}` : sciezka;
}

function _tekstBledu(tresc, status) {
  const detail = tresc && typeof tresc === "object" ? tresc.detail : undefined;
  if (typeof detail === "string" && detail.trim()) return detail;
  if (detail !== undefined && detail !== null) return JSON.stringify(detail);
  return `serwer odpowiedział błędem (HTTP ${status})`;
}

// One call to the JSON API. `dane`: an object sent as JSON, or FormData for an
// upload. Resolves with the parsed answer (text when it is not JSON, null when
// empty). On failure shows the error to the user (unless `cicho`) and throws
// BladApi. A call cancelled through `sygnal` throws its AbortError silently.
export async function zapytaj(sciezka, { metoda = "GET", dane, parametry, cicho = false, sygnal } = {}) {
  const init = { method: metoda, headers: { Accept: "application/json" }, signal: sygnal };
  if (dane instanceof FormData) {
    init.body = dane;
  } else if (dane !== undefined) {
    init.body = JSON.stringify(dane);
    init.headers["Content-Type"] = "application/json";
  }
  let odpowiedz, surowa;
  try {
    odpowiedz = await fetch(parametry ? adres(sciezka, parametry) : sciezka, init);
    surowa = await odpowiedz.text();
  } catch (e) {
    if (e.name === "AbortError") throw e;
    const blad = new BladApi(BRAK_POLACZENIA, 0);
    if (!cicho) pokazBlad(blad.detail);
    throw blad;
  }
  let tresc = surowa === "" ? null : surowa;
  if (surowa && (odpowiedz.headers.get("Content-Type") || "").includes("json")) {
    try {
      tresc = JSON.parse(surowa);
    } catch {
      tresc = surowa;
    }
  }
  if (!odpowiedz.ok) {
    const blad = new BladApi(_tekstBledu(tresc, odpowiedz.status), odpowiedz.status);
    if (!cicho) pokazBlad(blad.detail);
    throw blad;
  }
  return tresc;
}

export const pobierz = (sciezka, opcje = {}) => zapytaj(sciezka, { ...opcje, metoda: "GET" });
export const wyslij = (sciezka, dane = {}, opcje = {}) => zapytaj(sciezka, { ...opcje, metoda: "POST", dane });

// ---- Messages ----

function _obszar() {
  let obszar = document.getElementById("komunikaty");
  if (!obszar) {
    obszar = el("div", { id: "komunikaty", class: "komunikaty", role: "alert", "aria-live": "assertive" });
    document.body.prepend(obszar);
  }
  return obszar;
}

// Shows a message in the message area. Errors stay until closed; other kinds
// go away by themselves. The same text shown again is not stacked twice.
export function pokazKomunikat(tekst, { rodzaj = "info", znikaPo } = {}) {
  const obszar = _obszar();
  for (const stary of obszar.querySelectorAll(".komunikat")) {
    if (stary.dataset.rodzaj === rodzaj && stary.querySelector(".tresc").textContent === tekst) stary.remove();
  }
  const komunikat = el(
    "div",
    { class: `komunikat ${rodzaj}`, "data-rodzaj": rodzaj },
    el("span", { class: "tresc" }, tekst),
    el("button", { class: "zamknij", type: "button", title: "Zamknij", "aria-label": "Zamknij komunikat" }, "×"),
  );
  komunikat.querySelector(".zamknij").addEventListener("click", () => komunikat.remove());
  obszar.prepend(komunikat);
  while (obszar.children.length > NAJWIECEJ_KOMUNIKATOW) obszar.lastElementChild.remove();
  const czas = znikaPo ?? (rodzaj === "blad" ? 0 : 6000);
  if (czas > 0) setTimeout(() => komunikat.remove(), czas);
  return komunikat;
}

export const pokazBlad = (tekst) => pokazKomunikat(tekst, { rodzaj: "blad" });
export const pokazInfo = (tekst) => pokazKomunikat(tekst, { rodzaj: "info" });
export const pokazSukces = (tekst) => pokazKomunikat(tekst, { rodzaj: "sukces" });

export function wyczyscKomunikaty() {
  _obszar().replaceChildren();
}

// ---- Standing warnings ----

// The strip above every screen with the server's warnings (`ostrzezenia` of
// /api/status); hidden when there are none.
export function pokazOstrzezenia(zdania) {
  let pasek = document.getElementById("ostrzezenia");
  if (!pasek) {
    pasek = el("div", { id: "ostrzezenia", class: "ostrzezenia", role: "status" });
    _obszar().before(pasek);
  }
  const lista = Array.isArray(zdania) ? zdania : [];
  pasek.hidden = lista.length === 0;
  pasek.replaceChildren(...lista.map((zdanie) => el("p", {}, zdanie)));
}

// ---- Progress of long work ----

// Polls `sciezka` (GET) and hands every record to `naPostep` until `gotowe(record)`
// holds — by default until the record no longer says `w_toku: true`. The next
// request starts only after the previous answer, so a slow server never gets a
// pile of them. Stops on the first error (shown to the user). Returns
// { zatrzymaj(), koniec }: `koniec` resolves with the last record, or null when
// stopped or failed. Pass the screen's `sygnal` so leaving the screen stops it.
export function sledzPostep(
  sciezka,
  naPostep,
  { coMs = 1000, gotowe = (r) => !(r && r.w_toku === true), sygnal } = {},
) {
  const kontroler = new AbortController();
  let zegar = null;
  let skonczony = false;
  let zakoncz;
  const koniec = new Promise((rozwiaz) => {
    zakoncz = (wynik) => {
      if (skonczony) return;
      skonczony = true;
      clearTimeout(zegar);
      rozwiaz(wynik);
    };
  });

  async function krok() {
    if (skonczony) return;
    let rekord;
    try {
      rekord = await pobierz(sciezka, { sygnal: kontroler.signal });
    } catch {
      zakoncz(null); // already shown, or cancelled
      return;
    }
    if (skonczony) return;
    try {
      naPostep(rekord);
    } catch (e) {
      pokazBlad(`błąd panelu przy pokazywaniu postępu: ${e.message}`);
      zakoncz(null);
      return;
    }
    if (skonczony) return; // stopped from inside naPostep
    if (gotowe(rekord)) zakoncz(rekord);
    else zegar = setTimeout(krok, coMs);
  }

  // Stopping ends the following; a poll already on its way finishes and is
  // ignored. Only leaving the screen cuts it off.
  const zatrzymaj = () => zakoncz(null);
  const porzuc = () => {
    zakoncz(null);
    kontroler.abort();
  };
  if (sygnal?.aborted) porzuc();
  else {
    sygnal?.addEventListener("abort", porzuc, { once: true });
    krok();
  }
  return { koniec, zatrzymaj };
}

// ---- Confirmation ----

let _kolejkaPotwierdzen = Promise.resolve();

function _dialog() {
  let dialog = document.getElementById("potwierdzenie");
  if (dialog) return dialog;
  dialog = el(
    "dialog",
    { id: "potwierdzenie", class: "potwierdzenie", "aria-labelledby": "potwierdzenie-tytul" },
    el(
      "form",
      { method: "dialog" },
      el("h2", { id: "potwierdzenie-tytul" }),
      el("p", { id: "potwierdzenie-tresc" }),
      el(
        "div",
        { class: "przyciski" },
        el("button", { value: "anuluj", id: "potwierdzenie-anuluj", class: "przycisk" }, "Anuluj"),
        el("button", { value: "tak", id: "potwierdzenie-tak", class: "przycisk" }, "Tak"),
      ),
    ),
  );
  document.body.append(dialog);
  return dialog;
}

// Asks before a destructive action in a modal dialog. Resolves true only when
// the user presses the confirming button; Escape, Anuluj or Enter on the
// (focused) cancel button resolve false. Calls made while a dialog is open wait
// their turn.
export function potwierdz({ tytul, tresc = "", tak = "Tak", anuluj = "Anuluj", niebezpieczne = true }) {
  const wynik = _kolejkaPotwierdzen.then(
    () =>
      new Promise((rozwiaz) => {
        const dialog = _dialog();
        dialog.querySelector("#potwierdzenie-tytul").textContent = tytul;
        dialog.querySelector("#potwierdzenie-tresc").textContent = tresc;
        const przyciskTak = dialog.querySelector("#potwierdzenie-tak");
        const przyciskAnuluj = dialog.querySelector("#potwierdzenie-anuluj");
        przyciskTak.textContent = tak;
        przyciskTak.className = `przycisk ${niebezpieczne ? "niebezpieczny" : "glowny"}`;
        przyciskAnuluj.textContent = anuluj;
        dialog.returnValue = "";
        dialog.addEventListener("close", () => rozwiaz(dialog.returnValue === "tak"), { once: true });
        dialog.showModal();
        przyciskAnuluj.focus();
      }),
  );
  _kolejkaPotwierdzen = wynik.catch(() => {});
  return wynik;
}

// The body of a screen that is not built yet.
export function zaslepka(element, tytul, opis) {
  element.replaceChildren(
    el(
      "section",
      { class: "zaslepka" },
      el("h1", {}, tytul),
      el("p", {}, "Ten ekran jest w przygotowaniu — pojawi się w jednej z kolejnych wersji Korvany."),
      opis ? el("p", {}, opis) : null,
    ),
  );
}

export const LICZBA = new Intl.NumberFormat("pl-PL", { maximumFractionDigits: 1 });

// A size given in MB, in MB or GB.
export const rozmiar = (mb) => (mb >= 1000 ? `${LICZBA.format(mb / 1000)} GB` : `${LICZBA.format(mb)} MB`);

// "m:ss" of a time in seconds, or "m:ss.d" with `dziesiate`; a negative time
// counts as 0, and a missing or non-finite one shows as `brak`.
export function mmss(sekundy, { dziesiate = false, brak = "0:00" } = {}) {
  if (typeof sekundy !== "number" || !Number.isFinite(sekundy)) return brak;
  const skala = dziesiate ? 10 : 1;
  const n = (dziesiate ? Math.round : Math.floor)(Math.max(0, sekundy) * skala);
  const s = Math.floor(n / skala);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}${dziesiate ? `.${n % 10}` : ""}`;
}

// Polish plural: 1 plik, 2–4 pliki (but 12–14 plików), 5 plików.
export function odmiana(n, jeden, kilka, wiele) {
  if (n === 1) return jeden;
  const j = n % 10, d = n % 100;
  return j >= 2 && j <= 4 && !(d >= 12 && d <= 14) ? kilka : wiele;
}

// A count with its word in the right form: ile(5, "utwór", "utwory", "utworów") is "5 utworów".
export const ile = (n, jeden, kilka, wiele) => `${LICZBA.format(n)} ${odmiana(n, jeden, kilka, wiele)}`;
