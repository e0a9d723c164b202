#include "nft_ruleset.h"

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

namespace {

// Three-valued logic: what the packet model can and cannot decide.
enum class Tri { No, Maybe, Yes };

Tri both(Tri a, Tri b)
{
    return std::min(a, b);
}
Tri negate(Tri a)
{
    return a == Tri::Yes ? Tri::No : a == Tri::No ? Tri::Yes : Tri::Maybe;
}

struct Span {
    std::uint32_t lo, hi;
};
using Spans = std::vector<Span>;

constexpr std::uint32_t kAnyHigh = 0xffffffffu;
constexpr int kMaxJumpDepth = 16;

std::uint32_t toU32(const IPv4& a)
{
    return (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) | a[3];
}

Span single(std::uint32_t v)
{
    return { v, v };
}

// The packet whose fate is asked: every field is the set of values it may have.
struct Packet {
    bool inbound { true };
    std::uint32_t l4 { 17 };
    Spans saddr { { 0, kAnyHigh } };
    Spans daddr { { 0, kAnyHigh } };
    Spans sport { { 1024, 65535 } };
    Spans dport { single(kDiscoveryPort) };
    std::optional<std::string> iif; // nothing: unknown; "" on an outbound hook
    std::optional<std::string> oif;
};

std::optional<std::uint32_t> protocolNumber(std::string_view name)
{
    static const std::map<std::string_view, std::uint32_t> kNames { { "icmp", 1 }, { "igmp", 2 }, { "tcp", 6 },
        { "udp", 17 }, { "dccp", 33 }, { "gre", 47 }, { "esp", 50 }, { "ah", 51 }, { "icmpv6", 58 }, { "comp", 108 },
        { "sctp", 132 }, { "udplite", 136 } };
    auto it = kNames.find(name);
    if (it == kNames.end())
        return std::nullopt;
    return it->second;
}

// What a match's left side refers to.
enum class FieldKind { Unknown, Never, Address, Port, Protocol, Name, CtState };

struct Field {
    FieldKind kind { FieldKind::Unknown };
    const Spans* spans { nullptr }; // Address, Port, Protocol
    const std::optional<std::string>* name { nullptr }; // Name
};

Field fieldOf(const json& left, const Packet& p, Spans& scratch)
{
    if (!left.is_object() || left.size() != 1)
        return {};
    // One key per expression object: its kind, and its body.
    const auto first = left.begin();
    const std::string& kind = first.key();
    const json& body = first.value();
    if (!body.is_object())
        return {};
    auto str = [&](const char* key) {
        auto it = body.find(key);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    if (kind == "meta") {
        const std::string key = str("key");
        if (key == "l4proto") {
            scratch = { single(p.l4) };
            return { FieldKind::Protocol, &scratch, nullptr };
        }
        if (key == "iifname" || key == "iif")
            return { FieldKind::Name, nullptr, &p.iif };
        if (key == "oifname" || key == "oif")
            return { FieldKind::Name, nullptr, &p.oif };
        static const std::optional<std::string> kIPv4 { "ipv4" }, kEtherIP { "ip" };
        if (key == "nfproto")
            return { FieldKind::Name, nullptr, &kIPv4 };
        if (key == "protocol")
            return { FieldKind::Name, nullptr, &kEtherIP };
        return {};
    }
    if (kind == "ct")
        return str("key") == "state" ? Field { FieldKind::CtState, nullptr, nullptr } : Field {};
    if (kind != "payload")
        return {};
    const std::string proto = str("protocol");
    const std::string field = str("field");
    if (proto == "ip") {
        if (field == "saddr")
            return { FieldKind::Address, &p.saddr, nullptr };
        if (field == "daddr")
            return { FieldKind::Address, &p.daddr, nullptr };
        if (field == "protocol") {
            scratch = { single(p.l4) };
            return { FieldKind::Protocol, &scratch, nullptr };
        }
        return {};
    }
    // A match on another protocol's header implies that protocol: it fails for this packet.
    if (proto == "ip6")
        return { FieldKind::Never, nullptr, nullptr };
    if (proto == "th" || proto == "udp" || proto == "tcp") {
        if (proto != "th" && protocolNumber(proto) != p.l4)
            return { FieldKind::Never, nullptr, nullptr };
        if (field == "dport")
            return { FieldKind::Port, &p.dport, nullptr };
        if (field == "sport")
            return { FieldKind::Port, &p.sport, nullptr };
        return {};
    }
    if (auto n = protocolNumber(proto); n && *n != p.l4)
        return { FieldKind::Never, nullptr, nullptr };
    return {};
}

// One value of a right side as numbers; nothing when the model cannot read it.
std::optional<Span> spanOf(const json& v, FieldKind kind)
{
    if (v.is_number_unsigned() || v.is_number_integer()) {
        const long long n = v.get<long long>();
        if (n < 0 || n > kAnyHigh)
            return std::nullopt;
        return single(static_cast<std::uint32_t>(n));
    }
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        if (kind == FieldKind::Address) {
            if (auto ip = parseIPv4(s))
                return single(toU32(*ip));
        } else if (kind == FieldKind::Protocol) {
            if (auto n = protocolNumber(s))
                return single(*n);
        }
        return std::nullopt;
    }
    if (!v.is_object())
        return std::nullopt;
    if (auto r = v.find("range"); r != v.end() && r->is_array() && r->size() == 2) {
        auto lo = spanOf((*r)[0], kind);
        auto hi = spanOf((*r)[1], kind);
        if (lo && hi && lo->lo <= hi->hi)
            return Span { lo->lo, hi->hi };
        return std::nullopt;
    }
    if (auto pr = v.find("prefix"); pr != v.end() && pr->is_object() && kind == FieldKind::Address) {
        auto addr = pr->find("addr");
        auto len = pr->find("len");
        if (addr == pr->end() || len == pr->end() || !len->is_number_integer())
            return std::nullopt;
        auto base = spanOf(*addr, kind);
        const long long bits = len->get<long long>();
        if (!base || bits < 0 || bits > 32)
            return std::nullopt;
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
        return Span { base->lo & mask, (base->lo & mask) | ~mask };
    }
    if (auto e = v.find("elem"); e != v.end() && e->is_object())
        if (auto val = e->find("val"); val != e->end())
            return spanOf(*val, kind);
    return std::nullopt;
}

// The elements of a right side: a set, a plain list, or one value.
std::vector<const json*> elementsOf(const json& right)
{
    std::vector<const json*> out;
    const json* list = &right;
    if (right.is_object())
        if (auto s = right.find("set"); s != right.end())
            list = &*s;
    if (list->is_array())
        for (const auto& e : *list)
            out.push_back(&e);
    else
        out.push_back(list);
    return out;
}

// Whether the packet's values lie within the right side: all (Yes), none (No) or some.
Tri numbersWithin(const Spans& values, const json& right, FieldKind kind)
{
    Spans set;
    for (const json* e : elementsOf(right)) {
        auto s = spanOf(*e, kind);
        if (!s)
            return Tri::Maybe; // a named set, a concatenation, a name the model does not know
        set.push_back(*s);
    }
    // "All" needs each value span inside one element; a span that only the union of several
    // elements covers counts as "some", which errs on the side of "may".
    bool all = true, any = false;
    for (const auto& v : values) {
        bool inside = false;
        for (const auto& s : set) {
            any = any || (std::max(v.lo, s.lo) <= std::min(v.hi, s.hi));
            inside = inside || (s.lo <= v.lo && v.hi <= s.hi);
        }
        all = all && inside;
    }
    return all ? Tri::Yes : any ? Tri::Maybe : Tri::No;
}

Tri nameWithin(const std::optional<std::string>& name, const json& right)
{
    if (!name)
        return Tri::Maybe;
    for (const json* e : elementsOf(right)) {
        if (!e->is_string())
            return Tri::Maybe;
        const std::string pattern = e->get<std::string>();
        if (pattern.starts_with("@"))
            return Tri::Maybe;
        if (pattern == *name || (pattern.ends_with("*") && name->starts_with(pattern.substr(0, pattern.size() - 1))))
            return Tri::Yes;
    }
    return Tri::No;
}

// The right side of "<" and its kin, as the span of values it accepts.
std::optional<Spans> comparison(const std::string& op, const json& right, FieldKind kind)
{
    auto v = spanOf(right, kind);
    if (!v || v->lo != v->hi)
        return std::nullopt;
    const std::uint32_t n = v->lo;
    if (op == "<")
        return n == 0 ? Spans {} : Spans { { 0, n - 1 } };
    if (op == "<=")
        return Spans { { 0, n } };
    if (op == ">")
        return n == kAnyHigh ? Spans {} : Spans { { n + 1, kAnyHigh } };
    if (op == ">=")
        return Spans { { n, kAnyHigh } };
    return std::nullopt;
}

Tri evalMatch(const json& m, const Packet& p)
{
    auto op = m.find("op");
    auto left = m.find("left");
    auto right = m.find("right");
    if (op == m.end() || left == m.end() || right == m.end() || !op->is_string())
        return Tri::Maybe;
    const std::string o = op->get<std::string>();
    Spans scratch;
    const Field f = fieldOf(*left, p, scratch);
    Tri t = Tri::Maybe;
    switch (f.kind) {
    case FieldKind::Unknown:
        return Tri::Maybe;
    case FieldKind::Never:
        return Tri::No;
    case FieldKind::CtState:
        // The first beacon or connection attempt: a new connection.
        t = nameWithin(std::string("new"), *right);
        break;
    case FieldKind::Name:
        t = nameWithin(*f.name, *right);
        break;
    case FieldKind::Address:
    case FieldKind::Port:
    case FieldKind::Protocol:
        if (o == "<" || o == "<=" || o == ">" || o == ">=") {
            auto range = comparison(o, *right, f.kind);
            if (!range)
                return Tri::Maybe;
            json set = json::array();
            for (const auto& s : *range)
                set.push_back(json { { "range", { s.lo, s.hi } } });
            return numbersWithin(*f.spans, set, f.kind);
        }
        t = numbersWithin(*f.spans, *right, f.kind);
        break;
    }
    if (o == "==" || o == "in")
        return t;
    if (o == "!=")
        return negate(t);
    return Tri::Maybe;
}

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
    const Chain* chain { nullptr };
    long long handle { -1 };
};

// What walking a chain may end in; `cont` is falling off its end or returning.
struct Outcomes {
    bool accept { false }, drop { false }, cont { false };
    std::optional<Where> dropAt;
    void addDrop(const Where& w)
    {
        drop = true;
        if (!dropAt)
            dropAt = w;
    }
};

class Walker {
public:
    Walker(const std::map<std::string, Chain>& chains)
        : chains_(chains)
    {
    }

    Outcomes walk(const Chain& c, const Packet& p, int depth) const
    {
        Outcomes out;
        bool certain = true; // this rule is reached on every path
        for (const auto& rule : c.rules) {
            Tri cond = Tri::Yes;
            Verdict v = Verdict::None;
            std::string target;
            if (!rule.expr.is_array())
                continue;
            for (const auto& stmt : rule.expr) {
                if (!stmt.is_object() || stmt.size() != 1)
                    continue;
                const auto first = stmt.begin();
                const std::string& key = first.key();
                const json& body = first.value();
                if (key == "match") {
                    cond = both(cond, body.is_object() ? evalMatch(body, p) : Tri::Maybe);
                } else if (key == "limit" || key == "quota" || key == "numgen" || key == "synproxy") {
                    cond = both(cond, Tri::Maybe);
                } else if (key == "accept") {
                    v = Verdict::Accept;
                } else if (key == "drop" || key == "reject") {
                    v = Verdict::Drop;
                } else if (key == "return") {
                    v = Verdict::Return;
                } else if (key == "jump" || key == "goto") {
                    v = key == "jump" ? Verdict::Jump : Verdict::Goto;
                    if (body.is_object())
                        if (auto t = body.find("target"); t != body.end() && t->is_string())
                            target = t->get<std::string>();
                } else if (key == "queue" || key == "vmap") {
                    v = Verdict::Unknown;
                } else if (key == "xt" && body.is_object()) {
                    // Rules made through iptables-nft.
                    const auto type = body.value("type", std::string());
                    const auto name = body.value("name", std::string());
                    if (type == "match")
                        cond = both(cond, Tri::Maybe);
                    else if (type == "target" && (name == "DROP" || name == "REJECT"))
                        v = Verdict::Drop;
                    else if (type == "target" && name == "ACCEPT")
                        v = Verdict::Accept;
                }
                if (v != Verdict::None || cond == Tri::No)
                    break;
            }
            if (cond == Tri::No || v == Verdict::None)
                continue;
            const bool sure = certain && cond == Tri::Yes;
            const Where here { &c, rule.handle };
            bool ends = true; // the rule ends this chain whenever it fires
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
                auto it = chains_.find(chainKey(c.family, c.table, target));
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
                if (sub.cont) {
                    if (v == Verdict::Goto)
                        out.cont = true;
                    else
                        ends = false;
                }
                if (v == Verdict::Jump && !sub.accept && !sub.drop)
                    continue; // always comes back: the next rule is reached as surely as this one
                break;
            }
            case Verdict::None:
                break;
            }
            if (sure && ends)
                return out;
            certain = false;
        }
        out.cont = true;
        return out;
    }

    static std::string chainKey(const std::string& family, const std::string& table, const std::string& chain)
    {
        return concat(family, "\n", table, "\n", chain);
    }

private:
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
    p.daddr = t.Udp ? beaconTo : t.Inbound ? Spans { own } : lan;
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
        return fail(concat("zelvipipe: nft output: ", e.what()));
    }
    return report;
}

} // namespace zelvipipe
