// The library's trash: moving a track there (with undo in the message), the
// panel listing what it holds, and putting a file back where it was.
import { el, pobierz, pokazKomunikat, pokazSukces, potwierdz, rozmiar, wyslij } from "./wspolne.js";

const KIEDY = new Intl.DateTimeFormat("pl-PL", { dateStyle: "medium", timeStyle: "short" });

// `poPrzywroceniu()` reloads the library after a file came back; it is not
// called once `sygnal` has ended the screen.
export function kosz({ sygnal, poPrzywroceniu }) {
  const przycisk = el("button", { type: "button", class: "przycisk", "aria-expanded": "false" }, "Kosz");
  const panel = el("section", { class: "kosz", "aria-label": "Kosz", hidden: true });

  async function pokazKosz() {
    let pliki;
    try {
      ({ pliki } = await pobierz("/api/kosz", { sygnal }));
    } catch {
      return;
    }
    panel.replaceChildren(
      el("h2", {}, "Kosz"),
      pliki.length
        ? el(
            "ul",
            {},
            pliki.map((p) =>
              el(
                "li",
                {},
                el("span", { class: "sciezka" }, p.skad),
                el("span", { class: "drobne" }, `${rozmiar(p.mb)} · usunięty ${KIEDY.format(new Date(p.kiedy * 1000))}`),
                el("button", { type: "button", class: "przycisk", "aria-label": `Przywróć: ${p.skad}`, onclick: () => przywroc(p.w_koszu) }, "Przywróć"),
              ),
            ),
          )
        : el("p", { class: "pusty" }, "Kosz jest pusty — nic nie zostało usunięte."),
    );
  }

  // Not tied to the screen: the undo button of a message still works after
  // the user has moved on.
  async function przywroc(wKoszu) {
    let odp;
    try {
      odp = await wyslij("/api/tracks/przywroc", { w_koszu: wKoszu });
    } catch {
      return;
    }
    pokazSukces(`Przywrócono „${odp.file}” na miejsce (${odp.rel}).`);
    if (sygnal.aborted) return;
    await poPrzywroceniu();
    if (!panel.hidden) pokazKosz();
  }

  // Asks first; `przedWyslaniem()` runs just before the move (the player lets
  // go of the file), `poPrzeniesieniu()` once the server has moved it.
  async function przenies(w, { przedWyslaniem, poPrzeniesieniu }) {
    const tak = await potwierdz({
      tytul: `Przenieść „${w.title}” do kosza?`,
      tresc: `${w.artist} – ${w.title}\n${w.rel}\n\nPlik trafi do folderu _korvana_kosz obok siebie; możesz go przywrócić.`,
      tak: "Przenieś do kosza",
    });
    if (!tak) return;
    let odp;
    try {
      przedWyslaniem();
      odp = await wyslij("/api/tracks/usun", { file: w.rel }, { sygnal });
    } catch {
      return; // the reason is already shown
    }
    poPrzeniesieniu();
    const komunikat = pokazKomunikat(`Przeniesiono „${odp.nazwa}” do kosza.`, { rodzaj: "sukces", znikaPo: 20000 });
    komunikat.querySelector(".zamknij").before(
      el("button", {
        type: "button",
        class: "przycisk cofnij",
        onclick: () => {
          komunikat.remove();
          przywroc(odp.w_koszu);
        },
      }, "Cofnij"),
    );
    if (!panel.hidden) pokazKosz();
  }

  przycisk.addEventListener("click", () => {
    panel.hidden = !panel.hidden;
    przycisk.setAttribute("aria-expanded", String(!panel.hidden));
    if (!panel.hidden) pokazKosz();
  });

  return { przycisk, panel, przenies };
}
