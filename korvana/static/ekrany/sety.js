// Screen "Sety": not built yet, shows what will be here.
import { zaslepka } from "./wspolne.js";

export function pokaz(element) {
  zaslepka(element, "Sety", "Tu ułożysz set harmonicznie, zobaczysz łuk energii i zbierzesz set do osobnego folderu.");
}
