#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/text.h"
#include "core/firewall.h"
#include "support/fake_netsh.h"
#include "support/test_support.h"

namespace fw = core::firewall;
using Argv = std::vector<std::string>;

namespace {

// --- Input checks (pure) ---------------------------------------------------

TEST(FirewallInput, AddressForms) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"10.1.2.3", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"::", true},
        {"::1", true},
        {"1::", true},
        {"fe80::1:2", true},
        {"2001:db8::8a2e:370:7334", true},
        {"2001:0DB8:0000:0000:0000:FF00:0042:8329", true},
        {"1:2:3:4:5:6:7::", true},
        {"::1:2:3:4:5:6:7", true},
        {"::ffff:10.1.2.3", true},
        {"64:ff9b::10.1.2.3", true},
        {"1:2:3:4:5:6:10.1.2.3", true},
        {"", false},
        {"999.1.1.1", false},
        {"256.1.1.1", false},
        {"10.1.2.3 ", false},
        {" 10.1.2.3", false},
        {"10.1.2", false},
        {"10.1.2.3.4", false},
        {"10.1.2.", false},
        {"10..2.3", false},
        {"010.1.2.3", false},  // octal to some parsers
        {"1234.1.2.3", false},
        {"10.1.2.3/32", false},
        {"+1.2.3.4", false},
        {"localhost", false},
        {":", false},
        {":::", false},
        {"1::2::3", false},
        {":1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:", false},
        {"1:2:3:4:5:6:7", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:2:3:4:5:6:7:8::", false},
        {"12345::1", false},
        {"g::1", false},
        {"fe80::1%3", false},
        {"::ffff:10.1.2", false},
        {"10.1.2.3::", false},
        {"1:2:3:4:5:6:7:10.1.2.3", false},
        {"fe80:: 1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::is_valid_ip(c.text), c.valid) << '"' << c.text << '"';
}

TEST(FirewallInput, RuleNameKeepsEverythingButDots) {
    EXPECT_EQ(fw::ip_rule_name("192.168.1.20", "in"), "Quorvel_Block_IP_192_168_1_20_in");
    EXPECT_EQ(fw::ip_rule_name("fe80::1", "out"), "Quorvel_Block_IP_fe80::1_out");
    EXPECT_EQ(fw::ip_rule_name("::ffff:10.1.2.3", "in"), "Quorvel_Block_IP_::ffff:10_1_2_3_in");
}

// --- Parsers (pure) ----------------------------------------------------------

const char* const STATE_EN =
    "\r\n"
    "Domain Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n"
    "\r\n"
    "Private Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 OFF\r\n"
    "\r\n"
    "Public Profile Settings: \r\n"
    "----------------------------------------------------------------------\r\n"
    "State                                 ON\r\n"
    "Ok.\r\n"
    "\r\n";

TEST(FirewallState, EnglishAndSpanishOutputs) {
    struct Case {
        const char* name;
        std::string text;
        fw::ProfileStates want;
    };
    const Case cases[] = {
        {"english", STATE_EN, {{"Domain", "ON"}, {"Private", "OFF"}, {"Public", "ON"}}},
        {"spanish imperative",
         "Configuración de Perfil de dominio:\r\n-----\r\nEstado                                "
         "ACTIVAR\r\n\r\nConfiguración de Perfil privado:\r\n-----\r\nEstado      "
         "DESACTIVAR\r\n\r\nConfiguración de Perfil público:\r\n-----\r\nEstado      ACTIVAR\r\n"
         "Aceptar.\r\n",
         {{"Domain", "ON"}, {"Private", "OFF"}, {"Public", "ON"}}},
        // "DESACTIVADO" holds "ACTIVADO": only the whole word decides.
        {"spanish participle",
         "Configuración de Perfil de dominio:\nEstado   DESACTIVADO\n"
         "Configuración de Perfil privado:\nEstado   ACTIVADO\n"
         "Configuración de Perfil público:\nEstado   desactivado\n",
         {{"Domain", "OFF"}, {"Private", "ON"}, {"Public", "OFF"}}},
        // "público" read through the OEM code page as cp1252.
        {"spanish odd vowel",
         "Configuraci\xC2\xA2n de Perfil p\xC2\xA3"
         "blico:\rEstado   ACTIVAR\r",
         {{"Public", "ON"}}},
        {"perfil header takes its first word",
         "Mi Perfil raro:\nEstado   DESACTIVAR\nOtro Perfil\nState OFF\n",
         {{"Mi", "OFF"}, {"Otro", "OFF"}}},
        {"ON anywhere in any case",
         "Domain Profile Settings:\nState   conditional\n"
         "Private Profile Settings:\nState   on\n"
         "Public Profile Settings:\nState   (monitor only)\n",
         {{"Domain", "ON"}, {"Private", "ON"}, {"Public", "ON"}}},
        {"other words are OFF",
         "Domain Profile Settings:\nState   disabled\nPublic Profile Settings:\nState\n",
         {{"Domain", "OFF"}, {"Public", "OFF"}}},
        {"later state line wins, state before any header ignored",
         "State ON\nDomain Profile Settings:\nState ON\nState OFF\n",
         {{"Domain", "OFF"}}},
        {"state words are case-sensitive keys",
         "Domain Profile Settings:\nstate ON\nESTADO ON\n",
         {}},
        {"failure text", "No se encontró el programa 'netsh'.", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::parse_firewall_state(c.text), c.want) << c.name;
}

TEST(FirewallRules, ListingShapes) {
    const std::string text =
        "\r\n"
        "Rule Name:                            Web\r\n"
        "----------------------------------------------------------------------\r\n"
        "Enabled:                              Yes\r\n"
        "Direction:                            In\r\n"
        "LocalPort:                            8080\r\n"
        "RemoteIP:                             fe80::1/128,10.1.2.3/32\r\n"
        "Edge traversal:                       No\r\n"
        "Enabled:                              No\r\n"
        "\r\n"
        "\r\n"
        "Nombre de regla:   Quorvel_Block_IP_10_1_2_3_in\n"
        "ACCIÓN: Bloquear\n"
        "Dirección:\tEntrada\n"
        "Última Modificación: 10:20:30\n"
        "IP remota: 10.1.2.3\n"
        "Aceptar.\n"
        "\n"
        "Rule Name:\n"
        "Nombre de regla: Respaldo";  // last rule without an end of line
    const auto rules = fw::parse_rules(text);
    ASSERT_EQ(rules.size(), 3u);

    const fw::FirewallRule first = {{"rule_name", "Web"},
                                    {"enabled", "No"},
                                    {"direction", "In"},
                                    {"localport", "8080"},
                                    {"remoteip", "fe80::1/128,10.1.2.3/32"},
                                    {"edge_traversal", "No"}};
    EXPECT_EQ(rules[0], first);
    EXPECT_EQ(fw::rule_value(rules[0], fw::KEYS_REMOTE_IP), "fe80::1/128,10.1.2.3/32");

    EXPECT_EQ(rules[1].at("nombre_de_regla"), "Quorvel_Block_IP_10_1_2_3_in");
    EXPECT_EQ(rules[1].at("acción"), "Bloquear");
    EXPECT_EQ(rules[1].at("dirección"), "Entrada");
    EXPECT_EQ(rules[1].at("última_modificación"), "10:20:30");
    EXPECT_EQ(fw::rule_value(rules[1], fw::KEYS_NAME), "Quorvel_Block_IP_10_1_2_3_in");
    EXPECT_EQ(fw::rule_value(rules[1], fw::KEYS_ACTION), "Bloquear");
    EXPECT_EQ(fw::rule_value(rules[1], fw::KEYS_REMOTE_IP), "10.1.2.3");
    EXPECT_EQ(fw::rule_value(rules[1], fw::KEYS_PROTOCOL), "");

    // An empty first key wins over a filled fallback.
    EXPECT_EQ(fw::rule_value(rules[2], fw::KEYS_NAME), "");
    EXPECT_EQ(rules[2].at("nombre_de_regla"), "Respaldo");
}

// A Spanish Windows's netsh, byte for byte: its console writes code page 850.
const char* const RULES_CP850 =
    "\r\nNombre de regla:                      Quorvel_Block_IP_10_1_2_3_out\r\n"
    "----------------------------------------------------------------------\r\n"
    "Habilitada:                           S\xA1\r\n"
    "Direcci\xA2n:                           Salida\r\n"
    "Perfiles:                             Dominio,Privado,P\xA3"
    "blico\r\n"
    "IP remota:                            10.1.2.3/32\r\n"
    "Protocolo:                            Cualquiera\r\n"
    "Acci\xA2n:                              Bloquear\r\n"
    "\r\nAceptar.\r\n\r\n";

TEST(FirewallRules, SpanishListingInTheConsoleCodePage) {
    const auto rules = fw::parse_rules(core::text::decode_codepage(RULES_CP850, "CP850"));
    ASSERT_EQ(rules.size(), 1u);
    const auto& rule = rules[0];
    EXPECT_EQ(fw::rule_value(rule, fw::KEYS_NAME), "Quorvel_Block_IP_10_1_2_3_out");
    EXPECT_EQ(fw::rule_value(rule, fw::KEYS_ACTION), "Bloquear");
    EXPECT_EQ(fw::rule_value(rule, fw::KEYS_DIRECTION), "Salida");
    EXPECT_EQ(fw::rule_value(rule, fw::KEYS_ENABLED), "Sí");
    EXPECT_EQ(fw::rule_value(rule, fw::KEYS_REMOTE_IP), "10.1.2.3/32");
    EXPECT_EQ(rule.at("perfiles"), "Dominio,Privado,Público");
}

TEST(FirewallRules, RemoteAddressKeysInOrder) {
    struct Case {
        fw::FirewallRule rule;
        const char* want;
    };
    const Case cases[] = {
        {{{"remote_ip", "1.1.1.1"}, {"remoteip", "2.2.2.2"}, {"ip_remota", "3.3.3.3"}}, "1.1.1.1"},
        {{{"remote_ip", ""}, {"remoteip", "2.2.2.2"}}, ""},
        {{{"remoteip", "2.2.2.2"}, {"ip_remota", "3.3.3.3"}}, "2.2.2.2"},
        {{{"ip_remota", "3.3.3.3"}}, "3.3.3.3"},
        {{{"localip", "4.4.4.4"}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::rule_value(c.rule, fw::KEYS_REMOTE_IP), c.want);
}

TEST(FirewallRules, KeyNormalisation) {
    EXPECT_EQ(fw::normalise_key("  Rule Name "), "rule_name");
    EXPECT_EQ(fw::normalise_key("RULE NAME"), "rule_name");
    EXPECT_EQ(fw::normalise_key("Nombre de regla"), "nombre_de_regla");
    EXPECT_EQ(fw::normalise_key("DIRECCIÓN"), "dirección");
    EXPECT_EQ(fw::normalise_key("ÀÉÎÕÜÑ×Ý"), "àéîõüñ×ý");
    EXPECT_EQ(fw::normalise_key("ŁĄŻŹŸ"), "łążźÿ");
    EXPECT_EQ(fw::normalise_key("Remote  IP"), "remote__ip");
}

TEST(FirewallRules, NothingWithoutPairs) {
    EXPECT_TRUE(fw::parse_rules("").empty());
    EXPECT_TRUE(fw::parse_rules("\n\n-----\nNo rules match the specified criteria.\n\n").empty());
}

#ifndef _WIN32
// --- Against a stand-in netsh ------------------------------------------------

class FirewallRun : public ::testing::Test {
  protected:
    qvtest::FakeNetsh netsh;
};

TEST_F(FirewallRun, EachOperationRunsItsExactArguments) {
    EXPECT_TRUE(fw::available());
    netsh.out("Ok.\r\n");
    struct Case {
        const char* name;
        std::function<void()> call;
        Argv argv;
    };
    const Case cases[] = {
        {"state",
         [] { fw::get_firewall_state(); },
         {"advfirewall", "show", "allprofiles", "state"}},
        {"switch on",
         [] { fw::set_firewall_state(true); },
         {"advfirewall", "set", "allprofile", "state", "on"}},
        {"switch off one profile",
         [] { fw::set_firewall_state(false, "domain"); },
         {"advfirewall", "set", "domainprofile", "state", "off"}},
        {"listing",
         [] { fw::get_rules(); },
         {"advfirewall", "firewall", "show", "rule", "name=all", "dir=in", "verbose"}},
        {"listing out",
         [] { fw::get_rules("out"); },
         {"advfirewall", "firewall", "show", "rule", "name=all", "dir=out", "verbose"}},
        {"block port",
         [] { fw::block_port(8080); },
         {"advfirewall", "firewall", "add", "rule", "name=Quorvel_Block_TCP_8080_in", "dir=in",
          "action=block", "protocol=TCP", "localport=8080", "enable=yes"}},
        {"allow port",
         [] { fw::allow_port(53, "UDP", "out"); },
         {"advfirewall", "firewall", "add", "rule", "name=Quorvel_Allow_UDP_53_out", "dir=out",
          "action=allow", "protocol=UDP", "localport=53", "enable=yes"}},
        {"block port, own name",
         [] { fw::block_port(1, "Any", "in", "Mi regla \"rara\" x"); },
         {"advfirewall", "firewall", "add", "rule", "name=Mi regla \"rara\" x", "dir=in",
          "action=block", "protocol=Any", "localport=1", "enable=yes"}},
        {"block ip",
         [] { fw::block_ip("192.168.1.20"); },
         {"advfirewall", "firewall", "add", "rule", "name=Quorvel_Block_IP_192_168_1_20_in",
          "dir=in", "action=block", "protocol=any", "remoteip=192.168.1.20", "enable=yes"}},
        {"block ip out is still remote",
         [] { fw::block_ip("fe80::1:2", "out"); },
         {"advfirewall", "firewall", "add", "rule", "name=Quorvel_Block_IP_fe80::1:2_out",
          "dir=out", "action=block", "protocol=any", "remoteip=fe80::1:2", "enable=yes"}},
        {"block ip, own name",
         [] { fw::block_ip("10.1.2.3", "in", "Regla con espacios"); },
         {"advfirewall", "firewall", "add", "rule", "name=Regla con espacios", "dir=in",
          "action=block", "protocol=any", "remoteip=10.1.2.3", "enable=yes"}},
        {"unblock ip",
         [] { fw::unblock_ip("192.168.1.20", "out"); },
         {"advfirewall", "firewall", "delete", "rule", "name=Quorvel_Block_IP_192_168_1_20_out",
          "dir=out"}},
        {"delete by name and direction",
         [] { fw::delete_rule("Regla con  espacios ", "in"); },
         {"advfirewall", "firewall", "delete", "rule", "name=Regla con  espacios ", "dir=in"}},
        {"delete a port rule",
         [] {
             fw::delete_rule("Web", "out",
                             {{"protocol", "TCP"}, {"localport", "8080"}, {"remoteport", "Any"}});
         },
         {"advfirewall", "firewall", "delete", "rule", "name=Web", "dir=out", "protocol=TCP",
          "localport=8080"}},
        {"delete a Spanish listing's rule",
         [] {
             fw::delete_rule(
                 "DNS", "in",
                 {{"protocolo", "UDP"}, {"puerto_local", "53"}, {"puerto_remoto", "1000-2000"}});
         },
         {"advfirewall", "firewall", "delete", "rule", "name=DNS", "dir=in", "protocol=UDP",
          "localport=53", "remoteport=1000-2000"}},
        {"ports of a rule for any protocol narrow nothing",
         [] {
             fw::delete_rule("Todo", "in", {{"protocol", "Cualquiera"}, {"localport", "80"}});
         },
         {"advfirewall", "firewall", "delete", "rule", "name=Todo", "dir=in"}},
        {"no ports beside ICMP",
         [] {
             fw::delete_rule("Ping", "in", {{"protocol", "ICMPv4"}, {"localport", "Any"}});
         },
         {"advfirewall", "firewall", "delete", "rule", "name=Ping", "dir=in", "protocol=ICMPv4"}},
    };
    for (const auto& c : cases) {
        netsh.clear_runs();
        c.call();
        EXPECT_EQ(netsh.runs(), std::vector<Argv>{c.argv}) << c.name;
    }
}

TEST_F(FirewallRun, SuccessMessages) {
    netsh.out("\r\nOk.\r\n\r\n");
    struct Case {
        std::function<core::OpResult()> call;
        const char* message;
    };
    const Case cases[] = {
        {[] { return fw::block_port(8080); }, "Puerto 8080/TCP bloqueado (in)."},
        {[] { return fw::allow_port(53, "udp", "out"); }, "Puerto 53/udp permitido (out)."},
        {[] { return fw::block_port(443, "Any", "out", "x"); }, "Puerto 443/Any bloqueado (out)."},
        {[] { return fw::block_ip("fe80::1"); }, "IP fe80::1 bloqueada (in)."},
        {[] { return fw::block_ip("10.1.2.3", "out"); }, "IP 10.1.2.3 bloqueada (out)."},
        {[] { return fw::delete_rule("r", "in"); }, "Ok."},
        {[] { return fw::unblock_ip("10.1.2.3"); }, "Ok."},
        {[] { return fw::set_firewall_state(true); }, "\r\nOk.\r\n\r\n"},
    };
    for (const auto& c : cases) {
        const auto r = c.call();
        EXPECT_TRUE(r.success) << c.message;
        EXPECT_EQ(r.message, c.message);
    }
}

TEST_F(FirewallRun, FailuresCarryWhatNetshPrinted) {
    netsh.out("\r\nLa operación solicitada requiere elevación \r\n");
    netsh.err("(Ejecutar como administrador).\r\n\r\n");
    netsh.code(1);
    const std::string whole =
        "\r\nLa operación solicitada requiere elevación \r\n(Ejecutar como administrador).\r\n\r\n";
    const std::string trimmed = core::text::trim(whole);
    const std::function<core::OpResult()> trimmed_calls[] = {
        [] { return fw::block_port(8080); },        [] { return fw::allow_port(8080); },
        [] { return fw::block_ip("10.1.2.3"); },    [] { return fw::unblock_ip("10.1.2.3"); },
        [] { return fw::delete_rule("x", "out"); },
    };
    for (const auto& call : trimmed_calls) {
        const auto r = call();
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, trimmed);
    }
    const auto r = fw::set_firewall_state(false);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, whole);
}

TEST_F(FirewallRun, RefusedInputStartsNothing) {
    for (const int port : {0, 65536, -1, 100000}) {
        const std::string want = "Puerto " + std::to_string(port) + " no válido (1-65535).";
        EXPECT_EQ(fw::block_port(port).message, want);
        EXPECT_FALSE(fw::block_port(port).success);
        EXPECT_EQ(fw::allow_port(port, "UDP").message, want);
    }
    for (const char* ip :
         {"", "999.1.1.1", "10.1.2.3 ", "fe80::1%eth0", "10.1.2.3\nremoteip=any"}) {
        const std::string want = std::string("IP ") + ip + " no válida.";
        const auto blocked = fw::block_ip(ip);
        EXPECT_FALSE(blocked.success);
        EXPECT_EQ(blocked.message, want);
        EXPECT_EQ(fw::unblock_ip(ip, "out").message, want);
    }
    for (const char* name : {"all", "ALL", " All ", "\"all\""}) {
        const auto r = fw::delete_rule(name, "in");
        EXPECT_FALSE(r.success);
        EXPECT_NE(r.message.find("todas las reglas"), std::string::npos) << r.message;
    }
    EXPECT_TRUE(netsh.runs().empty());
    // Bounds themselves are fine.
    EXPECT_TRUE(fw::block_port(1).success);
    EXPECT_TRUE(fw::allow_port(65535).success);
    EXPECT_TRUE(fw::delete_rule("all rules of mine", "in").success);
    EXPECT_EQ(netsh.runs().size(), 3u);
}

TEST_F(FirewallRun, OutputIsStdoutThenStderrDecodedOnce) {
    netsh.out("Acción: ñ\n");
    netsh.err("ERR\n");
    EXPECT_EQ(fw::delete_rule("x", "in").message, "Acción: ñ\nERR");

    // One byte that is not UTF-8 sends the whole text through the code page.
    const std::string bytes = "Acci\xC3\xB3n\nN\xF3mina";
    netsh.out(bytes);
    std::filesystem::remove(netsh.dir() / "err");
    EXPECT_EQ(fw::delete_rule("x", "in").message,
              core::text::decode_codepage(bytes, core::text::system_codepage()));
}

TEST_F(FirewallRun, SpanishStateInCodePage) {
    // cp1252 bytes, as a Spanish system prints them.
    netsh.out(
        "\r\nConfiguraci\xF3n de Perfil de dominio:\r\n----\r\nEstado       ACTIVAR\r\n\r\n"
        "Configuraci\xF3n de Perfil privado:\r\n----\r\nEstado       DESACTIVAR\r\n\r\n"
        "Configuraci\xF3n de Perfil p\xFA"
        "blico:\r\n----\r\nEstado       DESACTIVADO\r\n"
        "Aceptar.\r\n");
    netsh.code(0);
    const fw::ProfileStates want = {{"Domain", "ON"}, {"Private", "OFF"}, {"Public", "OFF"}};
    EXPECT_EQ(fw::get_firewall_state(), want);
    // Readers parse whatever came back, even from a failed run.
    netsh.out(STATE_EN);
    netsh.code(1);
    EXPECT_EQ(fw::get_firewall_state().at("Private"), "OFF");
}

TEST_F(FirewallRun, BlockedAddressesInboundFirst) {
    netsh.out_for("in",
                  "Rule Name:        Quorvel_Block_IP_10_1_2_3_in\r\n"
                  "----------------------------------------------------------\r\n"
                  "Enabled:          Yes\r\nDirection:        In\r\n"
                  "RemoteIP:         10.1.2.3/32\r\nAction:           Block\r\n\r\n"
                  "Rule Name:        Other rule\r\nDirection:        In\r\n"
                  "RemoteIP:         10.9.9.9/32\r\n\r\n"
                  "Rule Name:        Quorvel_Block_IP_any_in\r\nRemoteIP:\r\n\r\n"
                  "Rule Name:        quorvel_block_ip_10_7_7_7_in\r\nRemoteIP: 10.7.7.7/32\r\n"
                  "\r\nOk.\r\n");
    netsh.out_for("out",
                  "Nombre de regla:  Mi Quorvel_Block_IP_10_1_2_3_out\r\n"
                  "IP remota:        10.1.2.3\r\n\r\n"
                  "Rule Name:        Quorvel_Block_IP_fe80::1_out\r\n"
                  "Direction:        Out\r\nRemoteIP:         fe80::1/128");
    const auto blocked = fw::get_blocked_ips();
    ASSERT_EQ(blocked.size(), 3u);
    EXPECT_EQ(blocked[0].ip, "10.1.2.3/32");
    EXPECT_EQ(blocked[0].rule, "Quorvel_Block_IP_10_1_2_3_in");
    EXPECT_EQ(blocked[0].direction, "In");
    EXPECT_EQ(blocked[1].ip, "10.1.2.3");
    EXPECT_EQ(blocked[1].rule, "Mi Quorvel_Block_IP_10_1_2_3_out");
    EXPECT_EQ(blocked[1].direction, "");
    EXPECT_EQ(blocked[2].ip, "fe80::1/128");
    EXPECT_EQ(blocked[2].direction, "Out");
    const auto runs = netsh.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0][5], "dir=in");
    EXPECT_EQ(runs[1][5], "dir=out");
}

// The listings with their failure: a run that ended with an error code still
// yields what it printed; one that could not finish yields its reason.
TEST_F(FirewallRun, ListingsSayWhyTheyFailed) {
    netsh.out("Rule Name: Uno\r\n");
    netsh.code(1);
    auto listing = fw::read_rules("in");
    ASSERT_TRUE(listing.entries.has_value());
    ASSERT_EQ(listing.entries->size(), 1u);
    EXPECT_EQ(fw::rule_value(listing.entries->front(), fw::KEYS_NAME), "Uno");
    EXPECT_TRUE(fw::read_blocked_ips().entries.has_value());

    // Stopped through the flag: killed at once, never mistaken for the limit.
    netsh.delay("10");
    for (int which = 0; which < 2; ++which) {
        std::atomic<bool> stop{false};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        });
        const std::string message =
            which == 0 ? fw::read_rules("out", &stop).message : fw::read_blocked_ips(&stop).message;
        stopper.join();
        EXPECT_EQ(message, "Detenido.") << which;
    }
    // 1 + 2 listings above, then one each: the blocked addresses stop after their first.
    EXPECT_EQ(netsh.runs().size(), 5u);
}

TEST_F(FirewallRun, OverrunIsKilledAtTheLimit) {
    netsh.out("partial\n");
    netsh.sleep("30");
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = fw::block_ip("10.1.2.3");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "'netsh' no terminó en 10 s y fue detenido.");
}

TEST(FirewallMissing, EveryOperationSaysNetshIsMissing) {
    qvtest::TempDir empty;
    const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", empty.path().c_str(), 1);
    const std::string missing = "El Firewall de Windows no está disponible en este sistema.";
    EXPECT_FALSE(fw::available());
    EXPECT_TRUE(fw::get_firewall_state().empty());
    EXPECT_TRUE(fw::get_rules("out").empty());
    EXPECT_TRUE(fw::get_blocked_ips().empty());
    for (const auto& message : {fw::read_rules("in").message, fw::read_blocked_ips().message}) {
        EXPECT_EQ(message, missing);
    }
    EXPECT_FALSE(fw::read_rules("in").entries.has_value());
    for (const auto& r :
         {fw::set_firewall_state(true), fw::block_port(80), fw::allow_port(80),
          fw::block_ip("10.1.2.3"), fw::unblock_ip("10.1.2.3"), fw::delete_rule("x", "in")}) {
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, missing);
    }
    ::setenv("PATH", old.c_str(), 1);
}
#endif

}  // namespace
