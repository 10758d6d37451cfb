// Screen "Zdrowie": not built yet, shows what will be here.
import { zaslepka } from "./wspolne.js";

export function pokaz(element) {
  zaslepka(element, "Zdrowie", "Tu sprawdzisz bibliotekę: duplikaty, uszkodzone i ucięte pliki, brakujące tagi i okładki.");
}
