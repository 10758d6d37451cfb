#pragma once

namespace korvana::web {

class Trasy;

}  // namespace korvana::web

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace korvana::web {

// The audio preview outside the route table: the server library refuses a
// Range header it cannot parse before routing, and that request still gets the whole file.
void obsluz_audio(const httplib::Request& req, httplib::Response& res);

// One registration function per subsystem; each lives in its api_*.cpp.
void rejestruj_status(Trasy& trasy);
void rejestruj_cache(Trasy& trasy);
void rejestruj_kosz(Trasy& trasy);
void rejestruj_biblioteka(Trasy& trasy);
void rejestruj_zdrowie(Trasy& trasy);
void rejestruj_analiza(Trasy& trasy);
void rejestruj_sety(Trasy& trasy);
void rejestruj_dj(Trasy& trasy);

// All routes, in order; the catch-all 404 for /api comes last.
void rejestruj_wszystkie(Trasy& trasy);

}  // namespace korvana::web
