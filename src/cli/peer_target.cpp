/*
 * Turns the peers known now and an optional name into the peers to address, as pure functions over
 * lists passed in. candidatesAt narrows the list by endpoint, and its result has the form
 * chooseTarget takes. chooseTarget leaves both fields of its result empty when nothing fits.
 */
#include "peer_target.h"

#include "zelvipipe/text.h"

#include <cctype>

namespace zelvi::cli {

namespace {

Target targetOf(const zelvipipe::PeerInfo& p) { return Target { { p.ID }, p.Alias, p.ID.Hex() }; }

bool isHex(std::string_view s)
{
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    // An empty string is refused, as an empty prefix would match every peer.
    return !s.empty();
}

} // namespace

TargetChoice chooseTarget(const std::vector<zelvipipe::PeerInfo>& peers, const std::optional<std::string>& to)
{
    TargetChoice choice;
    if (!to) {
        if (peers.size() == 1)
            choice.target = targetOf(peers[0]);
        else if (peers.size() > 1) {
            choice.target = Target { {}, "all peers", "all" };
            for (const auto& p : peers)
                choice.target->ids.push_back(p.ID);
        }
        return choice;
    }
    std::vector<zelvipipe::PeerInfo> matches;
    for (const auto& p : peers)
        if (p.Alias == *to)
            matches.push_back(p);
    // Prefixes are tried only when no alias matched: with a peer named "abc", the name abc never
    // reaches a peer whose ID starts with abc.
    if (matches.empty() && isHex(*to) && to->size() <= 32) {
        const std::string prefix = zelvipipe::asciiLower(*to);
        for (const auto& p : peers)
            if (p.ID.Hex().starts_with(prefix))
                matches.push_back(p);
    }
    if (matches.size() == 1)
        choice.target = targetOf(matches[0]);
    else if (matches.size() > 1)
        choice.ambiguous = std::move(matches);
    return choice;
}

bool atEndpoint(const zelvipipe::PeerInfo& p, const Endpoint& e) { return p.IP == e.host && p.ListenPort == e.port; }

std::vector<zelvipipe::PeerInfo> candidatesAt(const std::vector<zelvipipe::PeerInfo>& peers,
                                              const std::vector<Endpoint>& endpoints)
{
    if (endpoints.empty())
        return peers;
    std::vector<zelvipipe::PeerInfo> out;
    for (const auto& p : peers)
        for (const auto& e : endpoints)
            if (atEndpoint(p, e)) {
                // Stops at the first endpoint that fits, so a peer is listed once even when
                // endpoints repeat.
                out.push_back(p);
                break;
            }
    return out;
}

} // namespace zelvi::cli
