// The headers that keep the client's pages from being framed, sniffed into another type, or
// made to run scripts from anywhere but this service and the BI library's hosts.
#pragma once

#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "http/types.hpp"

namespace tessarine::webapp {

// The Content-Security-Policy for the current library addresses: by default this service
// only; scripts and style sheets also from the origins of `libraryURL` and `designerURL`
// (an address that is not a plain http(s) origin adds nothing) and Google sign-in; fonts
// and workers from those origins too; images also inline and from web addresses;
// connections to any web address (the library's data sources); no plugins; no framing.
std::string ContentSecurityPolicy(std::string_view libraryURL, std::string_view designerURL);

// Middleware: every reply gets Content-Security-Policy (for the library addresses as they
// are at the time of the request), X-Content-Type-Options "nosniff", X-Frame-Options "DENY"
// and Referrer-Policy "same-origin", unless the handler set them itself.
http::Middleware SecurityHeaders(const core::Settings& settings);

// `text` for a double-quoted HTML attribute: & < > " ' as character references.
std::string EscapeHTMLAttribute(std::string_view text);

}  // namespace tessarine::webapp
