// Serves the page origin velmora://app to the web view from the asset
// server, each request answered on a task of its own.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "shell/assets/asset_server.hpp"
#include "shell/core/request_pool.hpp"

namespace shell::gtk {

class SchemeHandler {
 public:
  SchemeHandler(std::shared_ptr<const AssetServer> server, RequestPool& tasks)
      : server_(std::move(server)), tasks_(tasks) {}

  // Registers the scheme on `context`, secure and CORS-enabled. Not "local":
  // WebKit refuses module scripts with crossorigin from local schemes.
  // The handler must outlive the context.
  void registerOn(WebKitWebContext* context);

 private:
  static void onRequest(WebKitURISchemeRequest* request, gpointer self);

  std::shared_ptr<const AssetServer> server_;
  RequestPool& tasks_;
};

}  // namespace shell::gtk
