// Who may use `ombrelt serve`: a request must name the server by its own
// address (so that a web page whose name was rebound to this machine is
// refused) and carry the token the server printed.
#pragma once

#include <string>
#include <string_view>

// 64 hex digits of 32 random bytes from the system (getrandom); "" when the
// system gives none.
std::string make_token();
// Whether a Host header names this server on `port`: "localhost:PORT" or an
// IP address literal with the port ("127.0.0.1:PORT", "[::1]:PORT"). Names
// other than localhost are refused: a name is what DNS rebinding changes,
// and an address literal cannot be rebound.
bool host_allowed(std::string_view host, int port);
// "ombrelt_token_PORT": two servers on one machine keep their cookies apart.
std::string token_cookie_name(int port);
// The value of cookie `name` in a Cookie header ("a=1; b=2"), or "".
std::string cookie_value(std::string_view cookie_header, std::string_view name);
// Compares in a time that does not depend on where the texts differ, so that
// the time of an answer does not tell how much of a guess was right.
bool tokens_equal(std::string_view given, std::string_view token);
