// Adds a DER certificate to, or removes it from, the local machine's trusted root store of the
// Wine prefix, so that WinHTTP trusts the test server's certificate authority for one run.
//   vexlo-test-root-store add|remove <certificate.der>
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fputs("usage: vexlo-test-root-store add|remove <certificate.der>\n", stderr);
        return 2;
    }
    const std::wstring verb = argv[1];
    std::ifstream file(std::filesystem::path(argv[2]), std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (der.empty()) {
        std::fputs("cannot read the certificate\n", stderr);
        return 2;
    }
    // The registry store itself: deleting through the logical "Root" system store answers success
    // in Wine without removing the entry from the registry.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) {
        std::fprintf(stderr, "cannot open the root store (%lu)\n", GetLastError());
        return 1;
    }
    bool ok = false;
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (certificate && verb == L"add") {
        ok = CertAddCertificateContextToStore(store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    } else if (certificate && verb == L"remove") {
        ok = true;
        PCCERT_CONTEXT found = nullptr;
        while ((found = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate,
                                                   nullptr)) != nullptr) {
            if (!CertDeleteCertificateFromStore(found)) { // frees found either way
                ok = false;
                break;
            }
        }
    }
    if (!ok) {
        std::fprintf(stderr, "%ls failed (%lu)\n", verb.c_str(), GetLastError());
    }
    if (certificate) {
        CertFreeCertificateContext(certificate);
    }
    CertCloseStore(store, 0);
    return ok ? 0 : 1;
}
