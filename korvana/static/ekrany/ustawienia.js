// Screen "Ustawienia": every stored setting, changed in one form whose
// refusals are shown beside it in Polish, and the live state of slskd and of
// Rekordbox with the buttons that act on them.
import { BladApi, el, pobierz, pokazInfo, pokazSukces, wyslij } from "./wspolne.js";
import { odswiezKreatora } from "./kreator.js";

const tak = (b) => (b ? "tak" : "nie");

// One row of a state list: a label and its value.
const wiersz = (etykieta, wartosc, klasa) => [el("dt", {}, etykieta), el("dd", { class: klasa }, wartosc)];

function pole(etykieta, wlasciwosci, podpowiedz) {
  const wejscie = el("input", { class: "pole", ...wlasciwosci });
  return {
    wejscie,
    wezel: el("label", { class: "ustawienie" }, el("span", {}, etykieta), wejscie, podpowiedz && el("small", { class: "drobne" }, podpowiedz)),
  };
}

// What the address field must hold before it is even sent (the server checks the same).
function bladAdresu(url) {
  return url && !/^https?:\/\//i.test(url) ? "adres slskd musi zaczynać się od http:// albo https://" : "";
}

export async function pokaz(element, { sygnal }) {
  const blad = el("p", { class: "blad-formularza", role: "alert", hidden: true });
  const stanSlskd = el("dl", { class: "stan", "data-stan": "slskd" });
  const stanRekordboxa = el("dl", { class: "stan", "data-stan": "rekordbox" });
  const folder = pole("Folder z muzyką", { name: "folder", autocomplete: "off" });
  const url = pole("Adres slskd", { name: "slskd_url", placeholder: "http://localhost:5030" });
  const klucz = pole("Klucz API slskd", { name: "slskd_api_key", type: "password", autocomplete: "off" },
    "puste pole zostawia zapisany klucz");
  const program = pole("Program slskd", { name: "slskd_binary", autocomplete: "off" },
    "pełna ścieżka do pliku wykonywalnego; puste — wyszukam sam");
  const pobrane = el("dd", {});
  const zapisz = el("button", { type: "submit", class: "przycisk glowny" }, "Zapisz");

  const pokazBladFormularza = (tekst) => {
    blad.textContent = tekst;
    blad.hidden = !tekst;
  };

  function wypelnij(u) {
    folder.wejscie.value = u.folder || u.config.library_folder || "";
    url.wejscie.value = u.config.slskd_url || "";
    klucz.wejscie.value = "";
    klucz.wejscie.placeholder = u.config.slskd_api_key_set ? `zapisany: ${u.config.slskd_api_key}` : "brak klucza";
    program.wejscie.value = u.config.slskd_binary || "";
    pobrane.textContent = u.config.downloads_root || "";

    const s = u.slskd;
    stanSlskd.replaceChildren(
      ...wiersz("Zainstalowany", s.binary ? `tak — ${s.binary}` : "nie", s.binary ? "ok" : "brak"),
      ...(s.version ? wiersz("Wersja", s.version) : []),
      ...wiersz("Działa", tak(s.running), s.running ? "ok" : "brak"),
      ...wiersz("Zalogowany do Soulseeka", tak(s.logged_in), s.logged_in ? "ok" : "brak"),
      ...wiersz("Adres", s.url || ""),
      ...(s.config_file ? wiersz("Plik konfiguracji", s.config_file) : []),
      ...(s.detail ? wiersz("Stan", s.detail) : []),
    );
    const r = u.rekordbox;
    stanRekordboxa.replaceChildren(
      ...wiersz("Zainstalowany", tak(r.installed), r.installed ? "ok" : "brak"),
      ...wiersz("Uruchomiony", tak(r.running)),
      ...wiersz("Podpięta biblioteka", r.linked || "żadna"),
    );
  }

  const odswiez = async () => wypelnij(await pobierz("/api/config", { sygnal }));

  // A button that runs one call, stays disabled meanwhile and shows the answer's message.
  const akcja = (napis, wywolaj) => {
    const przycisk = el("button", { type: "button", class: "przycisk" }, napis);
    przycisk.addEventListener("click", async () => {
      przycisk.disabled = true;
      try {
        const odp = await wywolaj();
        if (odp?.message) (odp.ok === false ? pokazInfo : pokazSukces)(odp.message);
      } catch {
        // already shown
      } finally {
        przycisk.disabled = false;
        if (!sygnal.aborted) odswiez().catch(() => {});
      }
    });
    return przycisk;
  };

  const formularz = el(
    "form",
    { class: "ustawienia-formularz", novalidate: true },
    folder.wezel,
    url.wezel,
    klucz.wezel,
    program.wezel,
    blad,
    el("div", { class: "przyciski" }, zapisz),
  );
  formularz.addEventListener("submit", async (z) => {
    z.preventDefault();
    const dane = {
      folder: folder.wejscie.value.trim(),
      slskd_url: url.wejscie.value.trim(),
      slskd_api_key: klucz.wejscie.value.trim(),
      slskd_binary: program.wejscie.value.trim(),
    };
    const zly = bladAdresu(dane.slskd_url);
    pokazBladFormularza(zly);
    if (zly) return;
    zapisz.disabled = true;
    try {
      wypelnij(await wyslij("/api/config", dane, { cicho: true, sygnal }));
      pokazSukces("Ustawienia zapisane.");
    } catch (e) {
      if (e instanceof BladApi) pokazBladFormularza(e.detail);
    } finally {
      zapisz.disabled = false;
    }
  });

  // The screen appears with its data, so leaving it early abandons no request half-way.
  const poczatek = await pobierz("/api/config", { sygnal });
  element.replaceChildren(
    el("h1", {}, "Ustawienia"),
    el("section", { class: "ustawienia-sekcja" }, el("h2", {}, "Biblioteka i połączenie"), formularz,
      el("dl", { class: "stan" }, el("dt", {}, "Folder pobrań"), pobrane)),
    el(
      "section",
      { class: "ustawienia-sekcja" },
      el("h2", {}, "slskd"),
      stanSlskd,
      el(
        "div",
        { class: "przyciski" },
        akcja("Uruchom", () => wyslij("/api/slskd/start")),
        akcja("Zatrzymaj", () => wyslij("/api/slskd/stop")),
        akcja("Uruchom ponownie", () => wyslij("/api/slskd/restart")),
        akcja("Wykryj automatycznie", async () => {
          wypelnij(await wyslij("/api/config/autodetect"));
          return { message: "Klucz API wczytany z konfiguracji slskd." };
        }),
      ),
    ),
    el(
      "section",
      { class: "ustawienia-sekcja" },
      el("h2", {}, "Rekordbox"),
      stanRekordboxa,
      el(
        "div",
        { class: "przyciski" },
        akcja("Wyślij bibliotekę do Rekordboxa", () => wyslij("/api/rekordbox/install")),
        akcja("Przywróć ustawienia Rekordboxa", () => wyslij("/api/rekordbox/restore")),
      ),
    ),
    el(
      "section",
      { class: "ustawienia-sekcja" },
      el("h2", {}, "Pierwsze uruchomienie"),
      akcja("Pokaż kreatora konfiguracji", async () => {
        await wyslij("/api/setup/pomin", { pominiety: false });
        await odswiezKreatora();
      }),
    ),
  );
  wypelnij(poczatek);
}
