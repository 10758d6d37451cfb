#pragma once
#include "korvana/wspolne/json.h"

namespace korvana::web {

class Trasy;
struct Kontekst;

}  // namespace korvana::web

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace korvana::web {

// The audio preview outside the route table: the server library refuses a
// Range header it cannot parse before routing, and that request still gets the whole file.
void obsluz_audio(Kontekst& k, const httplib::Request& req, httplib::Response& res);

// One registration function per subsystem; each lives in its api_*.cpp.
// Handlers keep a reference to the context, which outlives the server.
void rejestruj_status(Trasy& trasy, Kontekst& k);
void rejestruj_cache(Trasy& trasy, Kontekst& k);
void rejestruj_kosz(Trasy& trasy, Kontekst& k);
void rejestruj_biblioteka(Trasy& trasy, Kontekst& k);
void rejestruj_zdrowie(Trasy& trasy, Kontekst& k);
void rejestruj_analiza(Trasy& trasy, Kontekst& k);
void rejestruj_edytor(Trasy& trasy, Kontekst& k);
void rejestruj_sety(Trasy& trasy, Kontekst& k);
void rejestruj_dj(Trasy& trasy, Kontekst& k);
void rejestruj_rekordbox_import(Trasy& trasy, Kontekst& k);
void rejestruj_playlisty(Trasy& trasy, Kontekst& k);
void rejestruj_soulseek(Trasy& trasy, Kontekst& k);
void rejestruj_obserwator(Trasy& trasy, Kontekst& k);
void rejestruj_config(Trasy& trasy, Kontekst& k);
void rejestruj_slskd_ctl(Trasy& trasy, Kontekst& k);
void rejestruj_wybor(Trasy& trasy, Kontekst& k);
void rejestruj_kreator(Trasy& trasy, Kontekst& k);
void rejestruj_historia(Trasy& trasy, Kontekst& k);

// Whether the DJ program's settings are found, whether it runs, what it links.
json stan_rekordboxa(const Kontekst& k);

// The light behind the dashboard's connection dot: level, label, hint.
json stan_polaczenia(Kontekst& k);

// All routes, in order; the catch-all 404 for /api comes last.
void rejestruj_wszystkie(Trasy& trasy, Kontekst& k);

}  // namespace korvana::web
