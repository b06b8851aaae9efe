// Multipart forms. libcurl's form-add only takes a variable argument list,
// so the list is read here by each option's type and handed over as one
// option array (values in the array's pointer-sized slots, as libcurl reads
// them there).
#define CURL_DISABLE_DEPRECATION 1
#include <cstdint>
#include <vector>

#include "tunnel/http/http_priv.h"

int KVYFormAdd(struct curl_httppost** first, struct curl_httppost** last, va_list args) {
  std::vector<curl_forms> forms;
  try {
    for (;;) {
      auto option = static_cast<CURLformoption>(va_arg(args, int));
      if (option == CURLFORM_END) break;
      curl_forms f{option, nullptr};
      switch (option) {
        case CURLFORM_NAMELENGTH:
        case CURLFORM_CONTENTSLENGTH:
        case CURLFORM_BUFFERLENGTH:
          f.value = reinterpret_cast<char*>(static_cast<uintptr_t>(va_arg(args, long)));
          break;
        case CURLFORM_CONTENTLEN:
          f.value = reinterpret_cast<char*>(static_cast<uintptr_t>(va_arg(args, curl_off_t)));
          break;
        case CURLFORM_ARRAY: {
          // Nested arrays are not allowed by libcurl: splice its entries in.
          for (auto* p = va_arg(args, struct curl_forms*); p && p->option != CURLFORM_END; ++p)
            forms.push_back(*p);
          continue;
        }
        default:
          f.value = static_cast<char*>(va_arg(args, void*));
          break;
      }
      forms.push_back(f);
    }
    forms.push_back(curl_forms{CURLFORM_END, nullptr});
  } catch (const std::bad_alloc&) {
    return CURL_FORMADD_MEMORY;
  }
  return curl_formadd(first, last, CURLFORM_ARRAY, forms.data(), CURLFORM_END);
}

int kvy_http_formadd(struct curl_httppost** first, struct curl_httppost** last, ...) {
  va_list args;
  va_start(args, last);
  int rc = KVYFormAdd(first, last, args);
  va_end(args);
  return rc;
}

void kvy_http_formfree(struct curl_httppost* form) { curl_formfree(form); }
