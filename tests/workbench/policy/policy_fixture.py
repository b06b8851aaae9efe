#!/usr/bin/env python3
"""Builds a gateway policy document holding every element the core reads.

Usage: policy_fixture.py OUT.xml
Writes the document (behind the XML declaration, with some text before it)
and prints one "element<TAB>member<TAB>expected" line per expectation. Each table row is
(element, value, [(member, expected), ...]); rows run in document order, so
count elements come before their members. Values are typed independently of
the parser: decoded texts are what the gateway's escapes mean.

Preconditions the test sets: hold flag 0, mail-policy flag 0, account user
"alice", saved welcome name "Docs".
"""
import sys
import xml.etree.ElementTree as ET


def num(element, value, *members):
    return (element, value, [(m, value) for m in members])


TABLE = [
    ("userid", "u-1001", [("CTX.acUserID", "u-1001")]),
    ("sessionid", "s-2002", [("CTX.acSessionID", "s-2002")]),
    num("keeplivetimer", "45", "P.ulKeepAlive", "CTX.ulKeepAliveTimer"),
    ("virtual_gateway_ip", "", []),
    ("vt-ip", "10.0.0.1", [("GW0", "10.0.0.1")]),
    ("vt-ip", "10.0.0.2", [("GW1", "10.0.0.2"), ("P.ulGatewayIpNum", "2")]),
    num("uncheck_certification_enable", "1", "CTX.ulUncheckCertEnable"),
    ("send_mailserver_certification", "certname", [("CTX.acCertName", "certname")]),
    ("vt_name", "vgw-east", [("CTX.acVtName", "vgw-east")]),
    ("Email_addr", "alice@corp.example", [("P.acEmailAddr", "alice@corp.example"),
                                          ("CTX.acEmailAddr", "alice@corp.example")]),
    num("user_offline_enable", "110", "P.ulOfflineLogOnEn", "S.ulOfflineLogOnEn"),
    num("user_offlinepasswde_enable", "111", "P.ulOfflineLogPassNeed", "S.ulOfflineLogPassNeed"),
    num("user_downloadaffix_enable", "112", "P.ulAttachmentSaveEn", "S.ulAttachmentSaveEn"),
    num("user_uploadaffix_enable", "113", "P.ulAttachmentSendEn", "S.ulAttachmentSendEn"),
    num("user_forwardaffix_enable", "114", "P.ulAttachmentForwardEn", "S.ulAttachmentForwardEn"),
    num("user_onlinebrowse_enable", "115", "P.ulOnlineBrowseEn", "S.ulOnlineBrowseEn"),
    num("user_thirdpartymail_enable", "116", "P.ulThirdpartymailEn", "S.ulThirdpartymailEn"),
    num("user_extendworkingfile_enable", "117", "P.ulExtendWorkingFileEn", "S.ulExtendWorkingFileEn"),
    num("user_upload_enable", "118", "P.ulUserUploadEn", "S.ulUserUploadEn"),
    num("user_download_enable", "119", "P.ulUserDownloadEn", "S.ulUserDownloadEn"),
    num("user_thirdpartybrowser_enable", "120", "P.ulThirdparatybrowseEn", "S.ulThirdparatybrowseEn"),
    num("data_isolation_enable", "121", "P.ulDataIsolationEn", "S.ulDataIsolationEn"),
    num("flowreduce", "122", "P.ulReduceFlowEn", "S.ulReduceFlowEn"),
    num("vpn", "123", "P.ulVpnType"),
    num("mdm", "124", "P.ulMdmEnable", "S.ulMdmEnable"),
    num("safecheckmode", "125", "P.ulSafeCheckMode", "S.ulSafeCheckMode"),
    ("serverurlmdm", "https://mdm.corp.example/enrol", [("TMP.url", "https://mdm.corp.example/enrol")]),
    ("certuidmdm", "uid-7788", [("TMP.uid", "uid-7788")]),
    num("intranet_connectway_flag", "128", "P.IntranetConnecWaytFlag", "S.ulIntranetConnectWayFlag"),
    ("app_release_server_ip", "10.9.8.7", [("P.ulAppReleaseServerIp", "10.9.8.7")]),
    num("intranet_distinguish_enable", "130", "P.ulCheckOuterNetEn", "S.ulCheckOuterNetEn"),
    num("intranet_distinguish_mode", "131", "P.ulIntranetDistinguishMode"),
    num("intranet_distinguish_type", "132", "P.ulIntranetDistinguishType", "S.ulIntranetDistinguishType"),
    num("intranet_distinguish_period", "133", "P.ulIntranetDistinguishPeriod"),
    num("intranet_distinguish_timeout", "134", "P.ulIntranetDistinguishTimeout", "S.ulIntranetDistinguishTimeout"),
    ("intranet_distinguish_ip", "10.2.2.2", [("P.aucIntranetDistinguishServerIp", "10.2.2.2"),
                                             ("S.aucIntranetDistinguishServerIp", "10.2.2.2")]),
    num("intranet_distinguish_port", "136", "P.ulIntranetDistinguishServerPort", "S.ulIntranetDistinguishServerPort"),
    num("secure_mail_enable", "137", "P.ulSecureMailEn", "S.ulSecureMailEn"),
    num("secure_mail_landmode", "138", "P.ulSecureMailLandMode", "S.ulSecureMailLandMode"),
    num("webproxy_enable", "139", "P.ulWebProxyEn", "S.ulWebProxyEn"),
    num("secure_browser_enable", "140", "P.ulSecureBrowserEn", "S.ulSecureBrowserEn"),
    ("secure_browser_homepage", "http://home/?a=1&b=2", [("P.uSecureBrowserHomepage", "http://home/?a=1&b=2"),
                                                         ("S.acSecureBrowserHomepage", "http://home/?a=1&b=2")]),
    num("secure_browser_font_size", "142", "P.ulSecureBrowserFontSize"),
    num("secure_browser_default_zoom", "143", "P.ulSecureBrowserDefaulZoom", "S.ulSecureBrowserDefaulZoom"),
    num("secure_browser_encoding", "144", "P.ulSecureBrowserEncoding", "S.ulSecureBrowserEncoding"),
    num("secure_browser_openpages_in_overview_enable", "145", "P.ulSecureBrowserOpenpagesInOverviewEn",
        "S.ulSecureBrowserOpenpagesInOverviewEn"),
    num("secure_browser_block_pop_up_windows_enable", "146", "P.ulSecureBrowserBlockPopUpWindowsEn",
        "S.ulSecureBrowserBlockPopUpWindowsEn"),
    num("secure_browser_adjust_pages_automatically_enable", "147", "P.ulSecureBrowserAdjustPagesAutomaticallyEn"),
    num("secure_browser_location_message_enable", "148", "P.ulSecureBrowserLocationMessageEn",
        "S.ulSecureBrowserLocationMessageEn"),
    num("secure_browser_remember_passwords_enable", "149", "P.ulSecureBrowserRememberPasswordsEn",
        "S.ulSecureBrowserRememberPasswordsEn"),
    num("secure_browser_javascript_enable", "150", "P.ulSecureBrowserJavascriptEn", "S.ulSecureBrowserJavascriptEn"),
    num("secure_browser_openpages_in_new_label_enable", "151", "P.ulSecureBrowserOpenpagesInNewLabelEn"),
    num("secure_browser_accept_cookies_enable", "152", "P.ulSecureBrowserAcceptCookiesEn",
        "S.ulSecureBrowserAcceptCookiesEn"),
    num("secure_browser_remember_from_data_enable", "153", "P.ulSecureBrowserRememberFromDataEn"),
    num("secure_browser_show_security_warning_enable", "154", "P.ulSecureBrowserShowSecurityWarningEn"),
    num("iphone_app_enable", "155", "P.ulAppPhoneAppEnable"),
    ("orvanta_navigation_num", "2", [("P.ulAppNumTmp", "2"), ("P.ulAppNum", "0")]),
    ("orvanta_navigation_list", "", []),
    ("orvanta_navigation_devicetype", "phone", [("APP0.aucDeviceType", "phone")]),
    ("orvanta_navigation_type", "7", []),
    ("orvanta_navigation_name", "Mail & Co", [("APP0.aucName", "Mail & Co")]),
    ("orvanta_navigation_url", "appschema://mail?x=1&y=2", [("APP0.aucPath", "appschema://mail?x=1&y=2"),
                                                            ("APP0.ulType", "0")]),
    ("orvanta_navigation_icon_name", "mail.png", [("APP0.aucIconName", "mail.png")]),
    ("orvanta_navigation_opentype", "2", [("APP0.ulOpenType", "2")]),
    ("orvanta_navigation_getmsgnum_url", "http://m/count", [("APP0.aucMsgNumUrl", "http://m/count?username=alice&")]),
    ("orvanta_navigation_getmsgnum_enable", "1", [("APP0.ulMsgNumEnable", "1")]),
    ("orvanta_navigation_sso_enable", "1", [("APP0.ulSsoEnable", "1")]),
    ("orvanta_navigation_devicetype", "pad", [("APP1.aucDeviceType", "pad")]),
    ("orvanta_navigation_name", "Docs", [("APP1.aucName", "Docs")]),
    ("orvanta_navigation_url", "http://docs/%3cmain%3e", [("APP1.aucPath", "http://docs/<main>"),
                                                          ("APP1.ulType", "1"),
                                                          ("S.acWelcomeUrl", "http://docs/<main>")]),
    ("ssid_num", "2", [("P.ulSsidNum", "2"), ("S.ulSsidNum", "2")]),
    ("ssid_name", "corp%26lab", [("SSID0", "corp&lab")]),
    ("ssid_name", "guest", [("SSID1", "guest"), ("SAVEDSSID0", "corp&lab"), ("SAVEDSSID1", "guest")]),
    ("mailserver_group_num", "1", [("CTX.ulGatewayRuleNum", "1"), ("P.ulMailServerNum", "1")]),
    ("mailserver_group_name", "group&one", [("SRV0.acGroupName", "group&one")]),
    num("send_mailserver_address", "167772161", "RULE0.ulSMTPIP"),
    ("send_mailserver_domain", "smtp.corp.example", [("RULE0.acSmtpDomain", "smtp.corp.example")]),
    num("send_mailserver_secure_type", "2", "RULE0.ulSendType", "SRV0.ulSendType"),
    num("send_mailserver_port", "587", "RULE0.ulSMTPPort"),
    num("receive_mailserver_address", "167772162", "RULE0.ulIMAPIP"),
    ("receive_mailserver_domain", "imap.corp.example", [("RULE0.acImapDomain", "imap.corp.example")]),
    num("receive_mailserver_secure_type", "3", "RULE0.ulIMAPType"),
    ("receive_mailserver_certification", "rcert", [("SRV0.acRecvCertification", "rcert")]),
    num("receive_mailserver_port", "993", "RULE0.ulRecvPort"),
    num("mail_server_type", "4", "RULE0.ulServerType"),
    ("eas_server_address", "eas.corp.example", [("RULE0.acEasServerAddr", "eas.corp.example")]),
    ("notes_traveler_work_path", "/traveler", [("RULE0.acTravelerWorkPath", "/traveler")]),
    ("eas_ssl_enable", "3", [("RULE0.ulEasSslEnable", "1")]),
    num("eas_port", "8443", "RULE0.ulEasPort"),
    ("secure_browser_url_num", "1", [("P.ulUrlNum", "1")]),
    ("secure_browser_urlname", "Intra%26Net", [("URL0.acName", "Intra&Net")]),
    ("secure_browser_url", "http://intra/%3cp%3e", [("URL0.acUrl", "http://intra/<p>")]),
    num("black_and_white_defaultaction", "2", "P.ulURLDefaultMth"),
    ("black_and_white_num", "1", [("P.ulURLAccessNum", "1")]),
    ("black_and_white_url", "http://blocked.example", [("ACC0.acUrl", "http://blocked.example")]),
    num("black_and_white_type", "1", "ACC0.ulnPermit"),
    num("user_browseonline_enable", "187", "P.ulUserBrowseEn", "S.ulUserBrowseEn"),
    num("lock_orvanta_time", "188", "P.ulLockTime", "S.ulLockTime"),
    num("permit_send_mail", "189", "P.ulPermitSendMailEn", "S.ulPermitSendMailEn"),
    num("data_delete", "190", "P.ulDataDelete", "S.ulDataDelete"),
    num("auto_remeber_table", "191", "P.ulAutoRemeberTable", "S.ulAutoRemeberTable"),
    num("auto_remember_password", "192", "P.ulAutoRememberPassword", "S.ulAutoRememberPassword"),
    num("auto_lock_password_orvanta_enable", "194", "P.ulSimpleLockOrvantaEn", "S.ulSimpleLockOrvantaEn"),
    num("auto_lock_orvanta_enable", "193", "P.ulAutoLockOrvantaEn", "S.ulAutoLockOrvantaEn"),
    num("user_login_firstpage", "195", "P.ulWelcomePage", "S.ulWelcomePage"),
    num("orvanta_page", "196", "P.ulWelcomeOrvantaPage", "S.ulWelcomeOrvantaPage"),
    num("SavePassword_enable", "200", "P.ulRememberFlag"),
    num("Automatic_Login_enable", "201", "P.ulAutoLoginFlag"),
    ("clientlowestversion", "5.1.0", [("P.acClientLowestVersion", "5.1.0")]),
    num("mailProtocol", "205", "P.ulMailProtocol", "S.ulMailProtocol"),
    num("terminal_enable", "206", "P.ulTerminalEn", "S.ulTerminalEn"),
    num("applycert_online_enable", "207", "P.ulApplycertOnlineEnable", "S.ulApplycertOnlineEnable"),
    ("csr_dn", "CN=alice,O=corp", [("P.acCsrDn", "CN=alice,O=corp")]),
]

# The app members sit inside the list element, one level deeper.
NESTED = {"orvanta_navigation_devicetype", "orvanta_navigation_type", "orvanta_navigation_name",
          "orvanta_navigation_url", "orvanta_navigation_icon_name", "orvanta_navigation_opentype",
          "orvanta_navigation_getmsgnum_url", "orvanta_navigation_getmsgnum_enable",
          "orvanta_navigation_sso_enable"}


def main():
    root = ET.Element("gatewaypolicy")
    app_list = None
    for element, value, _ in TABLE:
        parent = app_list if element in NESTED and app_list is not None else root
        node = ET.SubElement(parent, element)
        if value:
            node.text = value
        if element == "orvanta_navigation_list":
            app_list = node
    body = ET.tostring(root, encoding="unicode")
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write('HTTP/1.1 200 OK\r\n\r\n<?xml version="1.0" encoding="UTF-8" ?>' + body)
    for name in sorted({row[0] for row in TABLE}):
        print("#element\t%s" % name)
    for element, _, members in TABLE:
        for member, expected in members:
            print("%s\t%s\t%s" % (element, member, expected))


main()
