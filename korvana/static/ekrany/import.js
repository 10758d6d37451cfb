// Screen "Import": not built yet, shows what will be here.
import { zaslepka } from "./wspolne.js";

export function pokaz(element) {
  zaslepka(element, "Import", "Tu wkleisz link do playlisty albo listę utworów i dopasujesz je do plików z biblioteki.");
}
