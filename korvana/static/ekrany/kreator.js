// The setup wizard above every screen: five steps from an empty home to a
// running, logged-in slskd, each with one line of state and its action. It
// shows until every step is done or the user skips it; the server derives
// the steps afresh on every call, so the panel keeps no state of its own.
import { BladApi, el, pobierz, pokazSukces, wyslij } from "./wspolne.js";

const POLACZENIE_PROB = 20;
const POLACZENIE_CO_MS = 1500;

let _panel = null;

const czekaj = (ms) => new Promise((r) => setTimeout(r, ms));

// After slskd starts it takes a moment to log in; asks a few times, then leaves the step's own line to say the rest.
async function czekajNaPolaczenie() {
  for (let i = 0; i < POLACZENIE_PROB; i++) {
    const p = await pobierz("/api/setup/polaczenie", { cicho: true }).catch(() => null);
    if (p?.zavu === "polaczony") return p;
    await czekaj(POLACZENIE_CO_MS);
  }
  return null;
}

// The inputs and the button of one step's action; `wykonaj(dane)` runs it.
function formularzAkcji(krok, wykonaj) {
  const przycisk = (napis) => el("button", { type: "submit", class: "przycisk glowny" }, napis);
  const pola = [];
  let napis;
  switch (krok.akcja) {
    case "wybierz-folder":
      napis = "Wybierz folder…";
      pola.push(el("input", { class: "pole", name: "folder", placeholder: "albo wpisz ścieżkę, np. ~/Muzyka", "aria-label": "Ścieżka folderu z muzyką" }));
      break;
    case "instaluj-slskd":
      napis = "Zainstaluj slskd";
      break;
    case "konfiguruj":
      napis = "Zapisz konfigurację";
      pola.push(el("label", {}, el("input", { type: "checkbox", name: "udostepniaj" }), " udostępniaj moją bibliotekę w Soulseeku"));
      break;
    case "podaj-konto":
      napis = "Zapisz konto";
      pola.push(
        el("input", { class: "pole", name: "login", autocomplete: "username", placeholder: "login", "aria-label": "Login Soulseek" }),
        el("input", { class: "pole", name: "haslo", type: "password", autocomplete: "current-password", placeholder: "hasło", "aria-label": "Hasło Soulseek" }),
      );
      break;
    case "uruchom-slskd":
      napis = "Uruchom slskd";
      break;
    default:
      return null;
  }
  const form = el("form", { class: "kreator-akcja" }, ...pola, przycisk(napis));
  form.addEventListener("submit", async (z) => {
    z.preventDefault();
    const dane = Object.fromEntries(new FormData(form));
    dane.udostepniaj = form.elements.udostepniaj?.checked ?? false;
    for (const e of form.elements) e.disabled = true;
    try {
      await wykonaj(dane);
    } finally {
      for (const e of form.elements) e.disabled = false;
    }
  });
  return form;
}

// What each action sends; answers with a message are shown, refusals are shown by zapytaj().
async function wykonajAkcje(akcja, dane) {
  let odp;
  switch (akcja) {
    case "wybierz-folder":
      // A typed path needs no dialog (and works where no dialog is available).
      odp = dane.folder?.trim()
        ? await wyslij("/api/config", { folder: dane.folder.trim() })
        : await wyslij("/api/setup/folder");
      if (odp?.cancelled) return;
      break;
    case "instaluj-slskd":
      odp = await wyslij("/api/setup/instaluj");
      break;
    case "konfiguruj":
      odp = await wyslij("/api/setup/konfiguruj", { udostepniaj: dane.udostepniaj });
      break;
    case "podaj-konto":
      odp = await wyslij("/api/setup/konto", { login: dane.login ?? "", haslo: dane.haslo ?? "" });
      if (odp?.restart !== false) await czekajNaPolaczenie();
      break;
    case "uruchom-slskd":
      odp = await wyslij("/api/slskd/start");
      if (odp?.ok !== false) await czekajNaPolaczenie();
      break;
  }
  if (odp?.message) pokazSukces(odp.message);
}

function narysuj(stan) {
  const lista = el(
    "ol",
    { class: "kreator-kroki" },
    stan.kroki.map((k) => {
      const akcja = k.id === stan.nastepny ? formularzAkcji(k, (dane) => wykonajAkcje(k.akcja, dane).catch(() => {}).then(odswiezKreatora)) : null;
      return el(
        "li",
        { "data-krok": k.id, "data-gotowe": String(k.gotowe) },
        el("span", { class: "kreator-znak", "aria-hidden": "true" }, k.gotowe ? "✓" : "•"),
        el("strong", {}, k.tytul),
        el("span", { class: "kreator-opis" }, k.opis),
        akcja,
      );
    }),
  );
  const pomin = el("button", { type: "button", class: "przycisk" }, "Pomiń");
  pomin.addEventListener("click", async () => {
    await wyslij("/api/setup/pomin", { pominiety: true }).catch(() => {});
    _panel.hidden = true;
  });
  _panel.replaceChildren(
    el("h2", {}, `Pierwsze uruchomienie — ${stan.zrobionych} z ${stan.krokow} kroków`),
    lista,
    el("div", { class: "przyciski" }, pomin),
  );
}

// Fetches the steps and shows or hides the panel accordingly.
export async function odswiezKreatora() {
  if (!_panel) return;
  let stan;
  try {
    stan = await pobierz("/api/setup/zavu", { cicho: true });
  } catch (e) {
    if (!(e instanceof BladApi)) throw e;
    _panel.hidden = true;
    return;
  }
  _panel.hidden = stan.gotowe || stan.pominiety;
  if (!_panel.hidden) narysuj(stan);
}

export function uruchomKreatora(panel) {
  _panel = panel;
  return odswiezKreatora();
}
