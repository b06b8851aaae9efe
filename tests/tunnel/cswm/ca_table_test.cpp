// The gateway CA table (duplicates, the 512 limit, copies handed out) and
// the alerts that mark a refused client certificate.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <string>

#include "tunnel/cswm/cswm.h"

namespace {

// The table outlives a single test, so it is cleared at both ends.
TEST(CaTable, DuplicatesAreKeptOnceAndTheLimitHolds) {
  CSWM_API_ClearCATable();
  char** list = nullptr;
  int count = 0;
  EXPECT_EQ(CSWM_API_GetCACerts(&list, &count), 1);  // empty
  const std::string pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  EXPECT_EQ(CSWM_API_AddCAToTable(pem.data(), static_cast<int>(pem.size())), 0);
  // A duplicate is reported as success but adds no entry, as the count of 1 below shows.
  EXPECT_EQ(CSWM_API_AddCAToTable(pem.data(), static_cast<int>(pem.size())), 0);
  ASSERT_EQ(CSWM_API_GetCACerts(&list, &count), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(list[0]), pem);  // terminated copy of the bytes
  // The caller owns both the strings and the array, and frees each string before the array that
  // points to it.
  std::free(list[0]);
  std::free(list);
  // The certificate above is the first entry; these 511 fill the table to 512, so the next new
  // record is refused.
  for (int i = 1; i < 512; ++i) {
    const std::string other = "record " + std::to_string(i);
    ASSERT_EQ(CSWM_API_AddCAToTable(other.data(), static_cast<int>(other.size())), 0) << i;
  }
  const std::string extra = "record 512";
  EXPECT_EQ(CSWM_API_AddCAToTable(extra.data(), static_cast<int>(extra.size())), 1);
  ASSERT_EQ(CSWM_API_GetCACerts(&list, &count), 0);
  ASSERT_EQ(count, 512);
  EXPECT_EQ(std::string(list[0]), "record 511");  // newest first
  for (int i = 0; i < count; ++i) std::free(list[i]);
  std::free(list);
  CSWM_API_ClearCATable();
}

// The flag starts at 1 and a certificate alert clears it to 0, while alerts 40 and 49 leave it
// alone.
TEST(TlsAlerts, CertificateAlertsMarkTheClientCertificateRefused) {
  struct Case {
    int description;
    uint32_t after;
  };
  for (const Case c : {Case{42, 0}, Case{48, 0}, Case{10, 0}, Case{40, 1}, Case{49, 1}}) {
    g_bClientCertVerifyErr = 1;
    // The alert level sits in the high byte and the description in the low one.
    CSWM_SSLInfoCB(nullptr, SSL_CB_READ_ALERT, (2 << 8) | c.description);
    EXPECT_EQ(g_bClientCertVerifyErr.load(), c.after) << c.description;
  }
  g_bClientCertVerifyErr = 1;
}

}  // namespace
