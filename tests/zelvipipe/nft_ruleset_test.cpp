// Reading nftables rulesets for drops of discovery traffic. The expressions are written as
// `nft -j list ruleset` prints them.
#include "zelvipipe/nft_ruleset.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace zelvipipe;
using nlohmann::json;

namespace {

// Pastes its arguments into the JSON text as they are, so left and right have to be complete JSON
// values: a name needs its own quotes, while a port is just 53319.
std::string match(const std::string& left, const std::string& op, const std::string& right)
{
    return R"({"match":{"op":")" + op + R"(","left":)" + left + R"(,"right":)" + right + "}}";
}

const std::string kL4 = R"({"meta":{"key":"l4proto"}})";
const std::string kIif = R"({"meta":{"key":"iifname"}})";
const std::string kCtState = R"({"ct":{"key":"state"}})";
const std::string kUdpDport = R"({"payload":{"protocol":"udp","field":"dport"}})";
const std::string kTcpDport = R"({"payload":{"protocol":"tcp","field":"dport"}})";
const std::string kSaddr = R"({"payload":{"protocol":"ip","field":"saddr"}})";
const std::string kIp6Saddr = R"({"payload":{"protocol":"ip6","field":"saddr"}})";
const std::string kAccept = R"({"accept":null})";
const std::string kDrop = R"({"drop":null})";
const std::string kReject = R"({"reject":{"type":"icmp","expr":"port-unreachable"}})";

// A ruleset built chain by chain, rule by rule, with handles counted as nft counts them.
class Ruleset {
public:
    // An empty hook makes a regular chain, which traffic reaches only through a jump; it gets no
    // type, priority or policy, and the policy argument is then ignored. A hook makes a base
    // chain, whose policy applies to what no rule decides.
    Ruleset& chain(const std::string& name, const std::string& hook = "", const std::string& policy = "accept",
        const std::string& family = "inet", const std::string& type = "filter")
    {
        // Braced pairs that start with a string become a JSON object here, not an array. Chains
        // and rules draw from one handle counter, so two chains followed by two rules get handles
        // 1, 2, 3 and 4.
        json c { { "family", family }, { "table", "t" }, { "name", name }, { "handle", ++handle_ } };
        if (!hook.empty()) {
            c["type"] = type;
            c["hook"] = hook;
            c["prio"] = 0;
            c["policy"] = policy;
        }
        items_.push_back(json { { "chain", c } });
        families_[name] = family;
        return *this;
    }
    // Call chain() for the chain first: an unknown name would enter families_ with an empty family
    // and put that into the rule. The handle follows from the order of the builder calls, so
    // inserting a chain or rule into a case shifts the handles its verdicts expect.
    Ruleset& rule(const std::string& chain, const std::vector<std::string>& expr)
    {
        json e = json::array();
        for (const auto& x : expr)
            e.push_back(json::parse(x));
        items_.push_back(json { { "rule",
            { { "family", families_[chain] }, { "table", "t" }, { "chain", chain }, { "handle", ++handle_ },
                { "expr", e } } } });
        return *this;
    }
    long long lastHandle() const { return handle_; }
    std::string text() const { return json { { "nftables", items_ } }.dump(); }

private:
    json items_ = json::array({ json { { "metainfo", { { "version", "1.0.6" }, { "json_schema_version", 1 } } } } });
    std::map<std::string, std::string> families_;
    long long handle_ { 0 };
};

InterfaceNetwork lan()
{
    InterfaceNetwork n;
    n.Interface.name = "eth0";
    n.Interface.index = 2;
    n.IP = { 10, 77, 0, 5 };
    n.IPNet = IPv4Net { { 10, 77, 0, 0 }, { 255, 255, 255, 0 } };
    n.Broadcast = IPv4 { 10, 77, 0, 255 };
    return n;
}

const DiscoveryTraffic kUdpIn { true, true }, kUdpOut { true, false }, kTcpIn { false, true }, kTcpOut { false, false };

// The block reported for one kind of traffic, as "drops CHAIN HANDLE", "may CHAIN HANDLE" or
// "passes".
std::string verdict(const RulesetReport& r, const DiscoveryTraffic& t)
{
    // Takes the first block that fits. A handle of -1 in the text means that the chain's policy
    // decided and no single rule did.
    for (const auto& b : r.Blocks)
        if (b.Traffic.Udp == t.Udp && b.Traffic.Inbound == t.Inbound)
            return (b.Outcome == FilterOutcome::Drops ? "drops " : "may ") + b.Chain + " " + std::to_string(b.Handle);
    return "passes";
}

} // namespace

TEST(NftRuleset, FindsWhatDropsDiscoveryTraffic)
{
    // Port 53319 is the one the cases treat as discovery, for UDP and TCP alike, which is why a
    // range of 53000 to 54000 catches it and a rule for every other UDP port doesn't.
    struct Case {
        const char* what;
        Ruleset rules;
        std::string udpIn, udpOut, tcpIn, tcpOut;
    };
    // Matches replies only. Discovery traffic that starts a new exchange isn't covered, so a drop
    // policy behind this rule still drops it.
    const std::string ctEstablished = match(kCtState, "in", R"(["established","related"])");
    // "Drops" means the outcome is certain, "may" that it hangs on something undecided. The rule
    // with the named set could let UDP in, so UDP gets "may"; it can't match TCP, so TCP is surely
    // dropped by the policy. In the jump case the block names the inner chain and its rule: in is
    // 1, udp_rules 2, the jump 3 and the drop 4. A statement without a verdict, like counter,
    // doesn't stop the accept after it. The ct state map has no entry for new traffic, which falls
    // through to the policy.
    Case cases[] = {
        { "no rules", Ruleset(), "passes", "passes", "passes", "passes" },
        { "all UDP dropped both ways",
            Ruleset()
                .chain("in", "input")
                .chain("out", "output")
                .rule("in", { match(kL4, "==", R"("udp")"), kDrop })
                .rule("out", { match(kL4, "==", R"("udp")"), kDrop }),
            "drops in 3", "drops out 4", "passes", "passes" },
        { "a drop policy that lets in replies, loopback and ssh only",
            Ruleset()
                .chain("in", "input", "drop")
                .rule("in", { ctEstablished, kAccept })
                .rule("in", { match(kIif, "==", R"("lo")"), kAccept })
                .rule("in", { match(kTcpDport, "==", R"({"set":[22]})"), kAccept }),
            "drops in -1", "passes", "drops in -1", "passes" },
        { "a drop policy with the discovery port allowed",
            Ruleset()
                .chain("in", "input", "drop")
                .rule("in", { ctEstablished, kAccept })
                .rule("in", { match(kUdpDport, "==", "53319"), kAccept })
                .rule("in", { match(kTcpDport, "==", R"({"set":[22,53319]})"), R"({"counter":null})", kAccept }),
            "passes", "passes", "passes", "passes" },
        { "a rejected port range",
            Ruleset()
                .chain("in", "input")
                .rule("in", { match(kUdpDport, "==", R"({"range":[53000,54000]})"), kReject }),
            "drops in 2", "passes", "passes", "passes" },
        { "every UDP port but the discovery port dropped",
            Ruleset().chain("in", "input").rule("in", { match(kUdpDport, "!=", "53319"), kDrop }), "passes", "passes",
            "passes", "passes" },
        { "the LAN allowed by a prefix that holds the whole subnet",
            Ruleset()
                .chain("in", "input", "drop")
                .rule("in", { match(kSaddr, "==", R"({"prefix":{"addr":"10.77.0.0","len":16}})"), kAccept }),
            "passes", "passes", "passes", "passes" },
        { "a prefix that holds only part of the subnet",
            Ruleset()
                .chain("in", "input", "drop")
                .rule("in", { match(kSaddr, "==", R"({"prefix":{"addr":"10.77.0.0","len":25}})"), kAccept }),
            "may in -1", "passes", "may in -1", "passes" },
        { "a named set the model cannot read",
            Ruleset().chain("in", "input", "drop").rule("in", { match(kUdpDport, "==", R"("@allowed")"), kAccept }),
            "may in -1", "passes", "drops in -1", "passes" },
        { "a jump into a chain that drops UDP",
            Ruleset()
                .chain("in", "input")
                .chain("udp_rules")
                .rule("in", { R"({"jump":{"target":"udp_rules"}})" })
                .rule("udp_rules", { match(kL4, "==", R"("udp")"), kDrop }),
            "drops udp_rules 4", "passes", "passes", "passes" },
        { "interface names, exact and with a wildcard",
            Ruleset()
                .chain("in", "input")
                .rule("in", { match(kIif, "==", R"("eth1")"), kDrop })
                .rule("in", { match(kIif, "==", R"("eth*")"), kDrop }),
            "drops in 3", "passes", "drops in 3", "passes" },
        { "IPv6 only: an ip6 table and an ip6 match",
            Ruleset()
                .chain("in6", "input", "drop", "ip6")
                .chain("in", "input")
                .rule("in", { match(kIp6Saddr, "==", R"("::1")"), kDrop }),
            "passes", "passes", "passes", "passes" },
        { "verdict maps, as firewalld writes them: replies only, then the discovery port dropped",
            Ruleset()
                .chain("in", "input", "drop")
                .chain("out", "output")
                .rule("in",
                    { R"({"vmap":{"key":{"ct":{"key":"state"}},"data":{"set":[["invalid",{"drop":null}],)"
                      R"(["established",{"accept":null}],["related",{"accept":null}]]}}})" })
                .rule("out",
                    { R"({"vmap":{"key":)" + kUdpDport + R"(,"data":{"set":[[22,{"accept":null}],)"
                        + R"([53319,{"drop":null}]]}}})" }),
            "drops in -1", "drops out 4", "drops in -1", "passes" },
        { "a reject target of iptables-nft, and a nat chain that is not asked",
            Ruleset()
                .chain("in", "prerouting")
                .chain("post", "postrouting", "drop", "ip", "nat")
                .rule("in", { R"({"xt":{"type":"target","name":"REJECT"}})" }),
            "drops in 3", "passes", "drops in 3", "passes" },
    };
    // A drop policy in an ip6 table or a nat chain must not be blamed for IPv4 discovery traffic;
    // the last case would otherwise show a block from post for outbound traffic. Its prerouting
    // chain, on the other hand, counts as inbound.
    for (auto& c : cases) {
        auto report = analyzeNftRuleset(c.rules.text(), { lan() });
        ASSERT_TRUE(report) << c.what << ": " << report.error().message();
        EXPECT_EQ(verdict(*report, kUdpIn), c.udpIn) << c.what;
        EXPECT_EQ(verdict(*report, kUdpOut), c.udpOut) << c.what;
        EXPECT_EQ(verdict(*report, kTcpIn), c.tcpIn) << c.what;
        EXPECT_EQ(verdict(*report, kTcpOut), c.tcpOut) << c.what;
    }
}

TEST(NftRuleset, WithoutALanNetworkInterfaceAndAddressMattersAreOpen)
{
    const auto rules = Ruleset().chain("in", "input").rule("in", { match(kIif, "==", R"("eth0")"), kDrop }).text();
    auto known = analyzeNftRuleset(rules, { lan() });
    // Without a LAN network the analysis has no interface name to hold against eth0. It can then
    // rule the match neither in nor out, so the certain drop turns into a "may", at the same
    // handle 2.
    auto unknown = analyzeNftRuleset(rules, {});
    ASSERT_TRUE(known && unknown);
    EXPECT_EQ(verdict(*known, kUdpIn), "drops in 2");
    EXPECT_EQ(verdict(*unknown, kUdpIn), "may in 2");
    ASSERT_FALSE(known->Blocks.empty());
    EXPECT_EQ(known->Blocks.front().Interface, "eth0");
    EXPECT_EQ(known->Chains, 1);
    EXPECT_EQ(known->Rules, 1);
}

TEST(NftRuleset, RefusesWhatIsNoNftablesDocument)
{
    // In turn: empty input, text that isn't JSON, an array at the top, nftables with the wrong
    // type, and the key missing.
    for (const char* text : { "", "not json", "[]", R"({"nftables":{}})", R"({"other":[]})" })
        EXPECT_FALSE(analyzeNftRuleset(text, { lan() })) << text;
    // Odd items inside a document are skipped, not fatal.
    auto odd = analyzeNftRuleset(R"({"nftables":[1,"x",{"chain":7},{"rule":{"chain":"nowhere"}}]})", { lan() });
    // The chain item holds a number and the rule names a chain that was never declared; both are
    // passed over and leave a report without blocks.
    ASSERT_TRUE(odd);
    EXPECT_TRUE(odd->Blocks.empty());
}
