/*
 * Finds the places where an nftables ruleset drops, or may drop, the discovery traffic.
 * analyzeNftRuleset reads the JSON into a map of chains with their rules, then walks each base
 * chain on the traffic's path with a packet model from packetFor. Walker collects the ends a walk
 * may reach instead of following one path, since some conditions cannot be decided from the rules
 * alone. A chain whose outcomes include a drop becomes a report entry, marked MayDrop when
 * acceptance is possible too.
 */
#include "nft_ruleset.h"

#include "nft_match.h"

#include "beacon.h"
#include "radar.h"
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

namespace zelvipipe {

using nlohmann::json;
using namespace nft;

namespace {

// Ends the recursion when chains jump in a circle; at this depth the target counts as undecided.
constexpr int kMaxJumpDepth = 16;

// None means that the statement is no verdict, such as a counter; Unknown means that it may let
// the packet pass or drop it.
enum class Verdict { None, Accept, Drop, Return, Jump, Goto, Unknown };

struct Rule {
    long long handle { -1 };
    json expr;
};

struct Chain {
    std::string family, table, name, hook, type, policy;
    std::vector<Rule> rules;
    bool base() const { return !hook.empty(); }
};

struct Where {
    // Points into the chain map, so it is valid while that map lives. A handle of -1 means that no
    // rule is named, as for a drop by chain policy.
    const Chain* chain { nullptr };
    long long handle { -1 };
};

// What walking a chain may end in; `cont` is falling off its end or returning.
struct Outcomes {
    bool accept { false }, drop { false }, cont { false };
    std::optional<Where> dropAt;
    void addDrop(const Where& w)
    {
        // The first place found is kept, so the report names the earliest drop in walking order.
        drop = true;
        if (!dropAt)
            dropAt = w;
    }
};

// The verdict a statement gives, if it is one; `target` names the chain of a jump or goto.
Verdict verdictOf(const std::string& key, const json& body, std::string& target)
{
    if (key == "accept")
        return Verdict::Accept;
    if (key == "drop" || key == "reject")
        return Verdict::Drop;
    if (key == "return")
        return Verdict::Return;
    if (key == "jump" || key == "goto") {
        if (body.is_object())
            if (auto t = body.find("target"); t != body.end() && t->is_string())
                target = t->get<std::string>();
        return key == "jump" ? Verdict::Jump : Verdict::Goto;
    }
    if (key == "queue")
        return Verdict::Unknown;
    if (key == "xt" && body.is_object() && body.value("type", std::string()) == "target") {
        // Rules made through iptables-nft.
        const auto name = body.value("name", std::string());
        if (name == "DROP" || name == "REJECT")
            return Verdict::Drop;
        if (name == "ACCEPT")
            return Verdict::Accept;
    }
    return Verdict::None;
}

// The one-key object of a statement: its kind and body.
bool statementParts(const json& stmt, std::string& key, const json*& body)
{
    if (!stmt.is_object() || stmt.size() != 1)
        return false;
    const auto first = stmt.begin();
    key = first.key();
    body = &first.value();
    return true;
}

// Keeps no state between walks. Within one, certain says whether the next rule is reached on every
// path; a verdict stops the walk early only if certain still holds and its own condition is Yes.
class Walker {
public:
    Walker(const std::map<std::string, Chain>& chains)
        : chains_(chains)
    {
    }

    // A rule's condition starts at Yes and its statements can lower it. Take a rate-limited drop
    // followed by a plain accept: the limit gives Maybe, so fire notes the drop and clears
    // certain; the accept is noted next. Both outcomes are set, which the caller reports as
    // MayDrop.
    Outcomes walk(const Chain& c, const Packet& p, int depth) const
    {
        Outcomes out;
        bool certain = true; // the next rule is reached on every path
        for (const auto& rule : c.rules) {
            if (!rule.expr.is_array())
                continue;
            const Where here { &c, rule.handle };
            Tri cond = Tri::Yes;
            for (const auto& stmt : rule.expr) {
                std::string key, target;
                const json* body = nullptr;
                if (!statementParts(stmt, key, body))
                    continue;
                if (key == "match") {
                    cond = both(cond, body->is_object() ? evalMatch(*body, p) : Tri::Maybe);
                } else if (key == "limit" || key == "quota" || key == "numgen" || key == "synproxy"
                    || (key == "xt" && body->is_object() && body->value("type", std::string()) == "match")) {
                    // These can stop a rule for reasons the packet model does not hold, such as
                    // the rate so far, so a drop after them counts as possible.
                    cond = both(cond, Tri::Maybe);
                } else if (key == "vmap") {
                    if (vmap(*body, cond, here, p, depth, out, certain))
                        return out;
                    break; // no entry matched: on to the next rule
                } else if (Verdict v = verdictOf(key, *body, target); v != Verdict::None) {
                    if (cond != Tri::No && fire(v, target, cond, here, p, depth, out, certain))
                        return out;
                    break;
                }
                if (cond == Tri::No)
                    break;
            }
        }
        out.cont = true;
        return out;
    }

    // Chain names repeat between tables and families, so all three parts form the key. The map
    // filled in analyzeNftRuleset must use this same form, since fire looks up jump targets with
    // it.
    static std::string chainKey(const std::string& family, const std::string& table, const std::string& chain)
    {
        return concat(family, "\n", table, "\n", chain);
    }

private:
    // A verdict map: each entry is a verdict of its own, firing when the key has its value.
    bool vmap(
        const json& body, Tri cond, const Where& here, const Packet& p, int depth, Outcomes& out, bool& certain) const
    {
        auto key = body.find("key");
        auto data = body.find("data");
        const json* entries = nullptr;
        if (key != body.end() && data != body.end() && data->is_object())
            if (auto set = data->find("set"); set != data->end() && set->is_array())
                entries = &*set;
        // A map given by name has no entries here to test, so it may lead to either outcome.
        if (!entries)
            return fire(Verdict::Unknown, "", cond, here, p, depth, out, certain);
        for (const auto& entry : *entries) {
            std::string verdictKey, target;
            const json* verdictBody = nullptr;
            Verdict v = Verdict::Unknown;
            // An entry is a pair of key and verdict; any other shape stays Unknown with condition
            // Maybe. For a UDP packet, a map from tcp to accept and udp to drop skips the first
            // entry and fires the second with the rule's own condition.
            if (entry.is_array() && entry.size() == 2 && statementParts(entry[1], verdictKey, verdictBody))
                v = verdictOf(verdictKey, *verdictBody, target);
            const Tri t = entry.is_array() && entry.size() == 2 ? both(cond, keyIs(*key, entry[0], p)) : Tri::Maybe;
            if (t != Tri::No && v != Verdict::None && fire(v, target, t, here, p, depth, out, certain))
                return true;
        }
        return false;
    }

    // Applies a verdict that fires when `cond` holds; true when it certainly ends the chain.
    bool fire(Verdict v, const std::string& target, Tri cond, const Where& here, const Packet& p, int depth,
        Outcomes& out, bool& certain) const
    {
        const bool sure = certain && cond == Tri::Yes;
        bool ends = true; // the verdict ends this chain whenever it fires
        switch (v) {
        case Verdict::Accept:
            out.accept = true;
            break;
        case Verdict::Drop:
            out.addDrop(here);
            break;
        case Verdict::Return:
            out.cont = true;
            break;
        case Verdict::Unknown:
            out.accept = true;
            out.addDrop(here);
            ends = false;
            break;
        case Verdict::Jump:
        case Verdict::Goto: {
            // A target is looked up in the family and table of the calling chain, as nftables
            // keeps jumps within a table.
            auto it = chains_.find(chainKey(here.chain->family, here.chain->table, target));
            if (it == chains_.end() || depth >= kMaxJumpDepth) {
                out.accept = true;
                out.addDrop(here);
                ends = false;
                break;
            }
            Outcomes sub = walk(it->second, p, depth + 1);
            out.accept = out.accept || sub.accept;
            if (sub.drop)
                out.addDrop(*sub.dropAt);
            // A jump that returns resumes at the rule after it, so this chain is not ended. A goto
            // leaves no way back: when its target runs out, control returns to this chain's own
            // caller, which counts as cont here.
            if (sub.cont) {
                if (v == Verdict::Goto)
                    out.cont = true;
                else
                    ends = false;
            }
            if (v == Verdict::Jump && !sub.accept && !sub.drop)
                return false; // always comes back: the next rule is reached as surely as this one
            break;
        }
        case Verdict::None:
            return false;
        }
        if (sure && ends)
            return true;
        // The verdict may not have fired, or the called chain may have returned on some paths, so
        // a later verdict can no longer end the walk for certain.
        certain = false;
        return false;
    }

    const std::map<std::string, Chain>& chains_;
};

std::string text(const json& obj, const char* key)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The packet of one kind of traffic on one network (or anywhere, without one).
Packet packetFor(const DiscoveryTraffic& t, const InterfaceNetwork* n)
{
    Packet p;
    p.inbound = t.Inbound;
    p.l4 = t.Udp ? 17 : 6;
    // Without a network the addresses stay wide open and the interface names unset, so rules that
    // test them can come out as Maybe.
    if (!n)
        return p;
    const Span own = single(toU32(n->IP));
    Spans lan { { 0, kAnyHigh } };
    if (n->IPNet) {
        const std::uint32_t net = toU32(n->IPNet->ip), mask = toU32(n->IPNet->mask);
        lan = { { net, net | ~mask } };
    }
    // Beacons go to the subnet's broadcast, the limited broadcast and the group; links between
    // the two hosts.
    Spans beaconTo { single(0xffffffffu), single(toU32(kMulticastGroup)) };
    if (n->Broadcast)
        beaconTo.push_back(single(toU32(*n->Broadcast)));
    p.saddr = t.Inbound ? lan : Spans { own };
    // UDP goes to the beacon addresses in both directions; for TCP the node is the target inbound
    // and any host of the subnet outbound.
    p.daddr = t.Udp ? beaconTo : t.Inbound ? Spans { own } : lan;
    // The interface of the other direction is set to an empty name, not left unset: a match on
    // "eth0" then gives No instead of Maybe.
    p.iif = t.Inbound ? n->Interface.name : std::string();
    p.oif = t.Inbound ? std::string() : n->Interface.name;
    return p;
}

} // namespace

std::string trafficName(const DiscoveryTraffic& t)
{
    return concat(t.Udp ? "udp" : "tcp", t.Inbound ? " in" : " out");
}

Result<RulesetReport> analyzeNftRuleset(std::string_view text_, const std::vector<InterfaceNetwork>& nets)
{
    const json doc = json::parse(text_, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("nftables") || !doc["nftables"].is_array())
        return fail("zelvipipe: nft output is not an nftables JSON document");

    RulesetReport report;
    std::map<std::string, Chain> chains;
    std::vector<std::string> baseOrder;
    try {
        for (const auto& item : doc["nftables"]) {
            if (!item.is_object())
                continue;
            if (auto c = item.find("chain"); c != item.end() && c->is_object()) {
                Chain ch { text(*c, "family"), text(*c, "table"), text(*c, "name"), text(*c, "hook"), text(*c, "type"),
                    text(*c, "policy"), {} };
                const std::string k = Walker::chainKey(ch.family, ch.table, ch.name);
                if (ch.base())
                    baseOrder.push_back(k);
                chains[k] = std::move(ch);
                ++report.Chains;
            } else if (auto r = item.find("rule"); r != item.end() && r->is_object()) {
                // A rule is attached to a chain already read, so chains have to come before their
                // rules in the listing; a rule without its chain is skipped and not counted.
                auto it = chains.find(Walker::chainKey(text(*r, "family"), text(*r, "table"), text(*r, "chain")));
                if (it == chains.end())
                    continue;
                Rule rule;
                if (auto h = r->find("handle"); h != r->end() && h->is_number_integer())
                    rule.handle = h->get<long long>();
                if (auto e = r->find("expr"); e != r->end())
                    rule.expr = *e;
                it->second.rules.push_back(std::move(rule));
                ++report.Rules;
            }
        }

        const Walker walker(chains);
        const DiscoveryTraffic kinds[] = { { true, true }, { true, false }, { false, true }, { false, false } };
        for (const auto& t : kinds) {
            std::vector<const InterfaceNetwork*> where;
            for (const auto& n : nets)
                where.push_back(&n);
            // A null entry makes packetFor build one general packet, so the rules are still
            // examined when no network is known.
            if (where.empty())
                where.push_back(nullptr);
            for (const auto& k : baseOrder) {
                const Chain& c = chains.at(k);
                // IPv4 traffic passes ip and inet tables, on the hooks of its direction.
                if (c.family != "ip" && c.family != "inet")
                    continue;
                if (c.type == "nat")
                    continue;
                const bool onPath = t.Inbound ? (c.hook == "prerouting" || c.hook == "input")
                                              : (c.hook == "output" || c.hook == "postrouting");
                if (!onPath)
                    continue;
                for (const InterfaceNetwork* n : where) {
                    Outcomes o = walker.walk(c, packetFor(t, n), 0);
                    // The policy applies when a packet falls off the end of a base chain; a
                    // missing one reads as empty and counts as accept. A drop already found in a
                    // rule keeps its place in the report.
                    if (o.cont) {
                        if (c.policy == "drop")
                            o.addDrop(Where { &c, -1 });
                        else
                            o.accept = true;
                    }
                    if (!o.drop)
                        continue;
                    // The chain that holds the dropping rule: the base chain, or one it jumps to.
                    const Chain& at = *o.dropAt->chain;
                    FilterBlock b { t, o.accept ? FilterOutcome::MayDrop : FilterOutcome::Drops, at.family, at.table,
                        at.name, o.dropAt->handle, n ? n->Interface.name : std::string() };
                    report.Blocks.push_back(std::move(b));
                    break; // one report per chain and kind of traffic
                }
            }
        }
    } catch (const json::exception& e) {
        // Reached when a member has an unexpected type, for example a non-string type in an xt
        // statement.
        return fail(concat("zelvipipe: nft output: ", e.what()));
    }
    return report;
}

} // namespace zelvipipe
