// Screen "Historia": the sessions read from Rekordbox's history playlists and
// what they say — most played tracks, transitions that recur, and the dead
// weight (library tracks never played), which can go to the decision queue.
import { el, ile, LICZBA, mmss, pobierz, potwierdz, rozmiar, wyslij, zapytaj } from "./wspolne.js";

const OPIS =
  "Rekordbox zapisuje każdy występ jako playlistę nazwaną datą (folder History). Wczytaj kolekcję wyeksportowaną " +
  "z Rekordboxa jako XML, a Korvana policzy, co grasz zawsze, co po czym i czego nie grasz nigdy.";

const czas = (s) => (s >= 3600 ? `${Math.floor(s / 3600)}:${mmss(s % 3600).padStart(5, "0")}` : mmss(s));

function _tabela(id, naglowki, wiersze) {
  return el(
    "table",
    { id },
    el("thead", {}, el("tr", {}, naglowki.map((n) => el("th", {}, n)))),
    el("tbody", {}, wiersze),
  );
}

function _sesje(lista) {
  return _tabela(
    "sesje-historii",
    ["Data", "Nazwa", "Utworów", "Długość", "BPM (mediana)", "Tonacje"],
    lista.map((s) =>
      el(
        "tr",
        {},
        el("td", {}, s.data || "—"),
        el("td", {}, s.nazwa),
        el("td", { class: "liczba" }, s.utworow),
        el("td", { class: "liczba" }, czas(s.czas_s)),
        el("td", { class: "liczba" }, s.bpm_mediana == null ? "—" : LICZBA.format(s.bpm_mediana)),
        el("td", { title: s.tonacje.join(" ") }, s.tonacje_opis || "—"),
      ),
    ),
  );
}

const _utwory = (id, lista, zGraniem) =>
  _tabela(
    id,
    zGraniem ? ["Utwór", "Zagrany", "Ostatnio"] : ["Utwór"],
    lista.map((u) =>
      el(
        "tr",
        {},
        el("td", { title: u.path }, u.file),
        zGraniem ? el("td", { class: "liczba" }, ile(u.zagran, "raz", "razy", "razy")) : null,
        zGraniem ? el("td", {}, u.ostatnio || "—") : null,
      ),
    ),
  );

function _przejscia(lista) {
  return _tabela(
    "przejscia-historii",
    ["Z", "Na", "Ile razy"],
    lista.map((p) => el("tr", {}, el("td", {}, p.z), el("td", {}, p.na), el("td", { class: "liczba" }, p.razy))),
  );
}

export function pokaz(element, { sygnal }) {
  const plik = el("input", { id: "plik-historii", type: "file", accept: ".xml,text/xml" });
  const wszystkie = el("input", { id: "wszystkie-playlisty", type: "checkbox" });
  const wczytaj = el("button", { class: "przycisk glowny", type: "submit" }, "Wczytaj");
  const wynikWczytania = el("p", { id: "wynik-historii", class: "opis", role: "status" });
  const tresc = el("div", { id: "tresc-historii" });

  async function odswiez() {
    let h;
    try {
      h = await pobierz("/api/historia", { sygnal });
    } catch {
      return; // the error is already on screen
    }
    if (!h.sesji) {
      tresc.replaceChildren(el("p", { class: "opis" }, "Nie ma jeszcze wczytanej historii grania."));
      return;
    }
    const propozycje = el("div", { id: "propozycje-historii" });
    const doDecyzji = el("button", { class: "przycisk", type: "button" }, "Wyślij martwy balast do decyzji");
    doDecyzji.addEventListener("click", async () => {
      try {
        const odp = await wyslij("/api/historia/martwe-do-decyzji", {}, { sygnal });
        propozycje.replaceChildren(
          el("p", { class: "opis" }, odp.uwaga),
          _utwory("propozycje-lista", odp.propozycje, false),
        );
      } catch {
        // the error is already on screen
      }
    });
    const zapomnij = el("button", { class: "przycisk niebezpieczny", type: "button" }, "Zapomnij całą historię");
    zapomnij.addEventListener("click", async () => {
      const tak = await potwierdz({
        tytul: "Zapomnieć całą historię grania?",
        tresc: `Korvana zapomni ${ile(h.sesji, "sesję", "sesje", "sesji")}. Pliki zostają nietknięte.`,
        tak: "Zapomnij",
      });
      if (!tak) return;
      try {
        await wyslij("/api/historia/wyczysc", {}, { sygnal });
        wynikWczytania.textContent = "";
        await odswiez();
      } catch {
        // the error is already on screen
      }
    });
    const [od, doDaty] = h.zakres_dat;
    tresc.replaceChildren(
      el(
        "p",
        { id: "liczby-historii" },
        `${ile(h.sesji, "sesja", "sesje", "sesji")}${od ? ` (${od} – ${doDaty})` : ""}, ` +
          `${ile(h.utworow_granych, "zagrany utwór", "zagrane utwory", "zagranych utworów")}, ` +
          `w bibliotece ${ile(h.w_bibliotece, "utwór", "utwory", "utworów")}.`,
      ),
      el("h2", {}, "Sesje"),
      _sesje(h.lista_sesji),
      el("h2", {}, "Najczęściej grane"),
      _utwory("najczestsze-historii", h.najczestsze, true),
      el("h2", {}, "Przejścia, które się powtarzają"),
      h.ulubione_przejscia.length
        ? _przejscia(h.ulubione_przejscia)
        : el("p", { class: "opis" }, "Żadne przejście nie powtórzyło się jeszcze."),
      el("h2", {}, "Nigdy nie grane (martwy balast)"),
      el(
        "p",
        { id: "martwy-balast" },
        `${ile(h.martwy_balast, "utwór", "utwory", "utworów")} (${h.procent_martwych} % biblioteki), ` +
          `${rozmiar(h.martwe_bajty / 1e6)} na dysku.` +
          (h.martwe.length < h.martwy_balast ? ` Poniżej pierwsze ${h.martwe.length}.` : ""),
      ),
      _utwory("martwe-historii", h.martwe, false),
      el("div", { class: "sety-przyciski" }, doDecyzji, zapomnij),
      propozycje,
    );
  }

  const formularz = el(
    "form",
    { class: "eksport-formularz" },
    el("label", {}, "Kolekcja Rekordboxa (XML) ", plik),
    el("label", {}, wszystkie, " weź wszystkie playlisty"),
    wczytaj,
  );
  formularz.addEventListener("submit", async (zdarzenie) => {
    zdarzenie.preventDefault();
    if (!plik.files.length) {
      wynikWczytania.textContent = "Wybierz plik XML wyeksportowany z Rekordboxa.";
      return;
    }
    const dane = new FormData();
    dane.append("file", plik.files[0]);
    wczytaj.disabled = true;
    wynikWczytania.textContent = "Wczytuję…";
    try {
      const odp = await zapytaj("/api/historia/wczytaj", {
        metoda: "POST",
        dane,
        parametry: { wszystkie: wszystkie.checked ? "true" : "false" },
        sygnal,
      });
      wynikWczytania.textContent =
        `W pliku ${ile(odp.wczytane, "sesja", "sesje", "sesji")}: nowych ${odp.nowe}, znanych już ${odp.juz_znane}. ` +
        `Razem zapamiętanych: ${odp.razem}.`;
      await odswiez();
    } catch {
      wynikWczytania.textContent = ""; // the error is already on screen
    } finally {
      wczytaj.disabled = false;
    }
  });

  element.replaceChildren(el("h1", {}, "Historia"), el("p", { class: "opis" }, OPIS), formularz, wynikWczytania, tresc);
  return odswiez();
}
