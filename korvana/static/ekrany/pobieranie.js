// Screen "Pobieranie": the Soulseek connection, the download queue with the
// daemon's transfers, the wishlist with candidates to confirm, and a manual
// search whose hits can be fetched one by one. Names of files and peers come
// from strangers: they are only ever shown as text.
import { el, mmss, odmiana, pobierz, potwierdz, pokazInfo, rozmiar, wyslij } from "./wspolne.js";

const ODSWIEZ_CO_MS = 3000;

const STATUSY = { waiting: "czeka", searching: "szukam", queued: "zlecone", done: "pobrane", failed: "nieudane" };
const STATUSY_TRANSFERU = { queued: "w kolejce", active: "pobieram", done: "pobrane", failed: "nieudane" };

// "3:45", "225" or empty: seconds or null.
export function sekundy(tekst) {
  const t = String(tekst ?? "").trim();
  if (!t) return null;
  const czesci = t.split(":").map(Number);
  if (czesci.some((c) => !Number.isFinite(c) || c < 0)) return null;
  const s = czesci.reduce((a, c) => a * 60 + c, 0);
  return s > 0 ? s : null;
}

const czas = (s) => mmss(s, { brak: "—" });
const przycisk = (tekst, onclick, wlasciwosci = {}) => el("button", { type: "button", class: "przycisk", onclick, ...wlasciwosci }, tekst);

function tabela(naglowki, wiersze, pusta) {
  if (!wiersze.length) return el("p", { class: "drobne" }, pusta);
  return el("table", {}, el("thead", {}, el("tr", {}, naglowki.map((n) => el("th", {}, n)))), el("tbody", {}, wiersze));
}

export function pokaz(element, { parametry, sygnal }) {
  const zapytaj = (sciezka, dane) => (dane === undefined ? pobierz(sciezka, { sygnal }) : wyslij(sciezka, dane, { sygnal }));
  const cicho = (sciezka) => pobierz(sciezka, { sygnal, cicho: true });

  // ---- connection ----
  const polaczenie = el("p", { id: "pobieranie-polaczenie", class: "polaczenie pobieranie-polaczenie", role: "status" });
  async function rysujPolaczenie() {
    const s = await cicho("/api/status");
    polaczenie.dataset.poziom = s.level;
    polaczenie.replaceChildren(el("span", { class: "kropka" }), el("strong", {}, s.label), s.hint ? ` — ${s.hint}` : "");
  }

  // ---- queue and transfers ----
  const kolejka = el("div", { id: "pobieranie-kolejka" });
  const transfery = el("div", { id: "pobieranie-transfery" });
  const notkaKolejki = el("p", { class: "opis", role: "status" });
  const wstrzymaj = przycisk("Wstrzymaj", async () => {
    const stan = await zapytaj(wstrzymaj.dataset.wstrzymana ? "/api/queue/wznow" : "/api/queue/wstrzymaj", {});
    rysujKolejke(stan);
  }, { id: "pobieranie-wstrzymaj" });
  const anuluj = przycisk("Anuluj oczekujące", async () => {
    if (!(await potwierdz({ tytul: "Anulować oczekujące pobrania?", tresc: "Utwory, których jeszcze nie szukano, zostaną oznaczone jako anulowane.", tak: "Anuluj oczekujące", anuluj: "Zostaw" }))) return;
    const stan = await zapytaj("/api/queue/cancel", {});
    pokazInfo(`Anulowano: ${stan.cancelled}.`);
    rysujKolejke(stan);
  }, { id: "pobieranie-anuluj" });
  const wyczysc = przycisk("Wyczyść zakończone", async () => {
    const stan = await zapytaj("/api/queue/clear", {});
    rysujKolejke(stan);
  }, { id: "pobieranie-wyczysc" });

  function rysujKolejke(stan) {
    wstrzymaj.textContent = stan.wstrzymana ? "Wznów" : "Wstrzymaj";
    if (stan.wstrzymana) wstrzymaj.dataset.wstrzymana = "1";
    else delete wstrzymaj.dataset.wstrzymana;
    const notki = [stan.note, stan.paused_for_s > 0 ? `przerwa jeszcze ${czas(stan.paused_for_s)}` : ""].filter(Boolean);
    notkaKolejki.textContent = notki.join(" · ");
    kolejka.replaceChildren(tabela(["Wykonawca", "Tytuł", "Stan", "Szczegóły"], stan.jobs.map((j) =>
      el("tr", { "data-status": j.status },
        el("td", {}, j.artist || "—"),
        el("td", {}, j.title),
        el("td", {}, STATUSY[j.status] ?? j.status),
        el("td", {}, j.detail, j.file ? el("span", { class: "drobne" }, j.file) : null),
      )), "Kolejka jest pusta."));
  }

  function rysujTransfery(t) {
    if (!t.available) return transfery.replaceChildren(el("p", { class: "drobne" }, "slskd nie odpowiada — lista pobrań niedostępna."));
    transfery.replaceChildren(tabela(["Plik", "Od", "Stan", "Postęp", ""], t.items.map((w) =>
      el("tr", { "data-status": w.status },
        el("td", { title: w.path }, w.name),
        el("td", {}, w.user),
        el("td", { title: w.state_raw }, STATUSY_TRANSFERU[w.status] ?? w.status),
        el("td", {},
          el("progress", { max: 100, value: w.percent }),
          el("span", { class: "drobne" }, `${w.percent}% z ${rozmiar(w.size_mb)}${w.speed_kbs ? `, ${w.speed_kbs} kB/s` : ""}${w.remaining ? `, zostało ${w.remaining}` : ""}`)),
        el("td", {}, w.status === "queued" || w.status === "active"
          ? przycisk("Anuluj", async () => {
              await zapytaj("/api/transfers/cancel", { user: w.user, id: w.id });
              odswiez();
            })
          : null),
      )), "slskd nic teraz nie pobiera."));
  }

  // ---- wishlist ----
  const lista = el("div", { id: "pobieranie-lista" });
  const notkaListy = el("p", { class: "opis", role: "status" });
  const nowyArtysta = el("input", { type: "text", placeholder: "Wykonawca", "aria-label": "Wykonawca do listy życzeń" });
  const nowyTytul = el("input", { type: "text", placeholder: "Tytuł", "aria-label": "Tytuł do listy życzeń" });
  const dodaj = przycisk("Dodaj do życzeń", async () => {
    rysujListe(await zapytaj("/api/wishlist", { artist: nowyArtysta.value, title: nowyTytul.value }));
    nowyArtysta.value = nowyTytul.value = "";
  });
  const szukajTeraz = przycisk("Szukaj teraz", async () => {
    const { poszukiwacz } = await zapytaj("/api/wishlist/szukaj", {});
    rysujPoszukiwacza(poszukiwacz);
  });

  function rysujPoszukiwacza(p) {
    const czesci = [
      p.w_toku ? `szukam: ${p.w_toku}` : "",
      p.notka,
      p.nastepny_za_s !== null && p.nastepny_za_s !== undefined && !p.w_toku ? `następne szukanie za ${czas(p.nastepny_za_s)}` : "",
      `sprawdzono ${p.sprawdzonych}, zlecono ${p.zleconych}`,
    ];
    notkaListy.textContent = czesci.filter(Boolean).join(" · ");
  }

  function rysujListe({ items, poszukiwacz }) {
    rysujPoszukiwacza(poszukiwacz);
    lista.replaceChildren(tabela(["Wykonawca", "Tytuł", "Czas", "Stan", ""], items.map((p) => {
      const akcje = [];
      if (p.kandydat) {
        akcje.push(przycisk("Pobierz", async () => {
          rysujListe(await zapytaj("/api/wishlist/pobierz", { id: p.id }));
          pokazInfo(`Zlecono pobieranie: ${p.artist} — ${p.title}.`);
        }, { class: "przycisk glowny" }));
        akcje.push(przycisk("To nie ten", async () => rysujListe(await zapytaj("/api/wishlist/odrzuc", { id: p.id }))));
      }
      akcje.push(przycisk("Usuń", async () => rysujListe(await zapytaj("/api/wishlist/usun", { id: p.id }))));
      return el("tr", { "data-id": p.id, "data-zavu": p.zavu || "nowe" },
        el("td", {}, p.artist || "—"),
        el("td", {}, p.title),
        el("td", { class: "liczba" }, czas(p.duration_s)),
        el("td", {}, p.opis || (p.found ? "zlecone" : "czeka na szukanie")),
        el("td", { class: "akcje" }, akcje),
      );
    }), "Lista życzeń jest pusta."));
  }

  // ---- manual search ----
  const artysta = el("input", { type: "text", id: "szukaj-artysta", placeholder: "Wykonawca", "aria-label": "Wykonawca", value: parametry.get("artist") ?? "" });
  const tytul = el("input", { type: "text", id: "szukaj-tytul", placeholder: "Tytuł", "aria-label": "Tytuł", value: parametry.get("title") ?? "" });
  const dlugosc = el("input", { type: "text", id: "szukaj-czas", placeholder: "3:45", size: 6, "aria-label": "Długość", value: parametry.get("duration") ? mmss(Number(parametry.get("duration"))) : "" });
  const szukaj = przycisk("Szukaj na Soulseeku", () => wyszukaj(), { class: "przycisk glowny", id: "szukaj-start" });
  const stanSzukania = el("p", { class: "opis", role: "status" });
  const trafienia = el("div", { id: "szukaj-wyniki" });

  async function wyszukaj() {
    szukaj.disabled = true;
    trafienia.replaceChildren();
    stanSzukania.textContent = "Szukam… Soulseek odpowiada po kilkudziesięciu sekundach.";
    const zapytanie = { artist: artysta.value, title: tytul.value, duration: sekundy(dlugosc.value) };
    try {
      const w = await zapytaj("/api/search", zapytanie);
      stanSzukania.textContent = `${w.count} ${odmiana(w.count, "wynik", "wyniki", "wyników")} (szukano jako „${w.searched_as || w.title}”).`;
      trafienia.replaceChildren(tabela(["Plik", "Format", "Czas", "Rozmiar", "Od", "Prędkość", ""], w.candidates.map((c) =>
        el("tr", { "data-dopasowanie": c.duration_ok ? "tak" : "nie" },
          el("td", { title: c.path }, c.filename, el("span", { class: "drobne" }, c.folder)),
          el("td", {}, `${c.format}${c.bitrate ? ` ${c.bitrate}` : ""}`),
          el("td", { class: "liczba" }, czas(c.length_s)),
          el("td", { class: "liczba" }, rozmiar(c.size_mb)),
          el("td", {}, c.user, c.free_slot ? "" : el("span", { class: "drobne" }, `kolejka: ${c.queue ?? "?"}`)),
          el("td", {}, c.speed),
          el("td", {}, przycisk("Pobierz", async (z) => {
            z.target.disabled = true;
            try {
              const { queued } = await zapytaj("/api/download", { ...zapytanie, path: c.path, user: c.user, size: c.size });
              pokazInfo(`Zlecono pobieranie: ${queued}.`);
              odswiez();
            } catch {
              z.target.disabled = false;
            }
          })),
        )), "Nic nie znaleziono."));
    } catch {
      stanSzukania.textContent = "";
    } finally {
      szukaj.disabled = false;
    }
  }

  // ---- refreshing while the screen is open ----
  let zegar = null;
  async function odswiez() {
    clearTimeout(zegar);
    try {
      const [stan, t, l] = await Promise.all([cicho("/api/queue"), cicho("/api/transfers"), cicho("/api/wishlist"), rysujPolaczenie()]);
      rysujKolejke(stan);
      rysujTransfery(t);
      rysujListe(l);
    } catch {
      // the connection dot already says what is wrong
    }
    if (!sygnal.aborted) zegar = setTimeout(odswiez, ODSWIEZ_CO_MS);
  }

  element.replaceChildren(
    el("h1", {}, "Pobieranie"),
    el("p", { class: "opis" }, "Brakujące utwory z sieci Soulseek przez Twój slskd: kolejka pobierania, lista życzeń szukana w tle i wyszukiwanie ręczne."),
    polaczenie,
    el("section", { class: "pobieranie-sekcja" },
      el("h2", {}, "Kolejka"),
      el("div", { class: "import-przyciski" }, wstrzymaj, anuluj, wyczysc),
      notkaKolejki,
      kolejka,
      el("h3", {}, "Pobrania w slskd"),
      transfery),
    el("section", { class: "pobieranie-sekcja" },
      el("h2", {}, "Lista życzeń"),
      el("div", { class: "import-przyciski" }, nowyArtysta, nowyTytul, dodaj, szukajTeraz),
      notkaListy,
      lista),
    el("section", { class: "pobieranie-sekcja" },
      el("h2", {}, "Szukaj ręcznie"),
      el("div", { class: "import-przyciski" }, artysta, tytul, dlugosc, szukaj),
      stanSzukania,
      trafienia),
  );
  odswiez();
  if (artysta.value || tytul.value) wyszukaj();
  return () => clearTimeout(zegar);
}
