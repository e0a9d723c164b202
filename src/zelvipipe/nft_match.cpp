/*
 * Decides whether one nftables match expression holds for a modelled packet whose fields are sets
 * of possible values. evalMatch resolves the left side with fieldOf to a value set or a name,
 * compares it with the right side through numbersWithin or nameWithin, and then applies the
 * operator. Whatever cannot be read comes out as Maybe rather than as an error. keyIs runs a
 * verdict map's key through the same path.
 */
#include "nft_match.h"

#include <map>
#include <nlohmann/json.hpp>

namespace zelvipipe::nft {

using nlohmann::json;

namespace {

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

// Returns pointers into the packet or into scratch, so both must outlive the Field. A left side of
// unknown shape gives the default Field, kind Unknown, which evalMatch turns into Maybe.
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
            // The packet has one protocol number, not a span list; scratch wraps it so that it
            // compares like addresses and ports.
            scratch = { single(p.l4) };
            return { FieldKind::Protocol, &scratch, nullptr };
        }
        if (key == "iifname" || key == "iif")
            return { FieldKind::Name, nullptr, &p.iif };
        if (key == "oifname" || key == "oif")
            return { FieldKind::Name, nullptr, &p.oif };
        // The modelled packet is IPv4, so these two keys have fixed values. They are static
        // because the Field keeps a pointer to them.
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
        // For a packet with l4 17, "tcp dport" cannot match whatever the port, while "th" fits
        // either transport protocol.
        if (proto != "th" && protocolNumber(proto) != p.l4)
            return { FieldKind::Never, nullptr, nullptr };
        if (field == "dport")
            return { FieldKind::Port, &p.dport, nullptr };
        if (field == "sport")
            return { FieldKind::Port, &p.sport, nullptr };
        return {};
    }
    // A known protocol other than the packet's can be ruled out: icmp is 1, not 17. A header with
    // no number here, or a field the model does not carry, stays Unknown.
    if (auto n = protocolNumber(proto); n && *n != p.l4)
        return { FieldKind::Never, nullptr, nullptr };
    return {};
}

// One value of a right side as numbers; nothing when the model cannot read it.
std::optional<Span> spanOf(const json& v, FieldKind kind)
{
    if (v.is_number_unsigned() || v.is_number_integer()) {
        const long long n = v.get<long long>();
        // Values are 32 bits wide; anything outside gives nothing instead of being cut off.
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
    // The pointers refer into right, which must stay alive while they are used. A set whose body
    // is not an array is passed on as one element.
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
    // With source ports 1024 to 65535, an element 1-65535 gives Yes, 1000-2000 overlaps and gives
    // Maybe, and 22 gives No. One unreadable element makes the whole answer Maybe, since it might
    // hold the packet's values. An empty right side gives No for a packet that has values.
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
        // A trailing star is a wildcard: "eth*" is cut to "eth" and matches "eth0".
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
    // Nothing is below 0, and n - 1 would wrap round to the highest value, so that case gives an
    // empty list, which matches no value. "< 1024" becomes 0 to 1023. The ">" case guards the top
    // end in the same way.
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

} // namespace

Tri evalMatch(const json& m, const Packet& p)
{
    auto op = m.find("op");
    auto left = m.find("left");
    auto right = m.find("right");
    if (op == m.end() || left == m.end() || right == m.end() || !op->is_string())
        return Tri::Maybe;
    const std::string o = op->get<std::string>();
    // Declared here because f may point to it until the comparison is done.
    Spans scratch;
    const Field f = fieldOf(*left, p, scratch);
    Tri t = Tri::Maybe;
    switch (f.kind) {
    case FieldKind::Unknown:
        return Tri::Maybe;
    case FieldKind::Never:
        // Returned before the operator is looked at, so "tcp dport != 22" also fails for a UDP
        // packet instead of being negated to Yes.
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
        // The ordering is rewritten as a set of accepted ranges and tested for membership, so ">=
        // 1024" becomes 1024 to kAnyHigh. The result is returned directly because the operator is
        // already accounted for; the code below handles equality alone.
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
    // negate leaves Maybe as it is, so an undecided match stays undecided when inverted.
    if (o == "!=")
        return negate(t);
    return Tri::Maybe;
}

Tri keyIs(const json& key, const json& value, const Packet& p)
{
    return evalMatch(json { { "op", "==" }, { "left", key }, { "right", value } }, p);
}

} // namespace zelvipipe::nft
