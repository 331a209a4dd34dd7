/*
 * Prepares an index document, a script table and a set of folder names once, then answers each
 * request from them or from the asset tree. A request passes the method, host and path checks,
 * then a lookup that picks the body, and last the range selection that may narrow it. Bodies are
 * views, not copies: those taken from the prepared state carry a shared pointer to it, while those
 * from the tree rely on the tree outliving the server.
 */
#include "shell/assets/asset_server.hpp"

#include <map>
#include <optional>
#include <set>

#include "shell/assets/byte_range.hpp"
#include "shell/assets/content_type.hpp"
#include "shell/assets/index_document.hpp"
#include "shell/assets/request_path.hpp"
#include "shell/core/log.hpp"

namespace shell {
namespace {

constexpr std::string_view kIndexName = "index.html";
constexpr std::string_view kHtmlType = "text/html; charset=utf-8";
constexpr std::string_view kScriptType = "text/javascript; charset=utf-8";
constexpr std::string_view kPlainType = "text/plain; charset=utf-8";

// The document may load only what the page's own origin serves: no frames
// (which could post to the bridge), no plugins, no foreign or inline scripts.
// Sent with every response, not only the index document: any other file the
// view opens as a document (an HTML or SVG asset, an error page) would
// otherwise run its scripts with the bridge's rights.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "font-src 'self'; connect-src 'self'; media-src 'self'; object-src 'none'; "
    "frame-src 'none'; child-src 'none'; worker-src 'none'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'";

common::ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The name must be a whole path part: "index.html" and "a/index.html" match, "myindex.html" does
// not.
bool isIndexFile(std::string_view path) {
  if (!path.ends_with(kIndexName)) {
    return false;
  }
  const std::size_t rest = path.size() - kIndexName.size();
  return rest == 0 || path[rest - 1] == '/';
}

// Gives "a/b" for "a/b/c" and an empty view for "a", so applying it repeatedly climbs to the top
// and ends there. The loops that climb folders stop on that empty result.
std::string_view directoryOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The shortest path wins; among equals the first in byte order, so the
// choice does not depend on the order of the tree.
const AssetFile* chooseIndex(const AssetTree& tree) {
  const AssetFile* best = nullptr;
  for (const AssetFile& file : tree.files()) {
    if (!isIndexFile(file.path)) {
      continue;
    }
    if (best == nullptr || file.path.size() < best->path.size() ||
        (file.path.size() == best->path.size() && file.path < best->path)) {
      best = &file;
    }
  }
  return best;
}

// The reason goes to the log only; the response carries the status and an empty body.
AssetResponse refusal(int status, std::string message) {
  logError(message);
  return {.status = status,
          .contentType = std::string(kPlainType),
          .headers = {},
          .body = {},
          .keepAlive = {}};
}

AssetResponse emptyResponse(int status) {
  return {.status = status,
          .contentType = std::string(kPlainType),
          .headers = {},
          .body = {},
          .keepAlive = {}};
}

}  // namespace

// Filled by create before the server exists and, apart from the type cache, not changed
// afterwards, which is what lets concurrent requests read it without a lock.
struct AssetServer::State {
  const AssetTree* tree = nullptr;
  std::string root;  // "" or "frontend/dist"
  std::string document;
  std::map<std::string, std::string, std::less<>> scripts;  // by path without the leading "/"
  std::set<std::string, std::less<>> directories;           // below the root, "" excluded
  // Mutable because the const request path uses it. State takes no lock around it, so the cache
  // has to do its own guarding between threads.
  mutable ContentTypeCache types;

  std::string fullPath(std::string_view clean) const {
    return root.empty() ? std::string(clean) : root + "/" + std::string(clean);
  }

  // Takes the owning pointer as an argument because the bare object cannot produce one, and a
  // response needs it to keep its body alive.
  AssetResponse answer(const AssetRequest& request, const std::shared_ptr<const State>& self) const;
  AssetResponse serve(const AssetRequest& request, const RequestPath& path,
                      const std::shared_ptr<const State>& self) const;
};

namespace {

// The deepest folder that holds every file of the tree: what was searched.
std::string searchedDirectory(const AssetTree& tree) {
  // Unset means no file has been seen yet; empty means the files share no folder. Mixing the two
  // would let a later file restart the search.
  std::optional<std::string_view> common;
  for (const AssetFile& file : tree.files()) {
    std::string_view folder = directoryOf(file.path);
    if (!common) {
      common = folder;
      continue;
    }
    // Climbs until the candidate holds this file too: with "a/b" so far and "a/c/d" next, it
    // becomes "a" and stops. The added slash keeps "a/b" from counting as the parent of "a/bc".
    while (!common->empty() &&
           !(folder == *common || folder.starts_with(std::string(*common) + "/"))) {
      common = directoryOf(*common);
    }
  }
  return common && !common->empty() ? std::string(*common) : ".";
}

}  // namespace

common::Result<AssetServer> AssetServer::create(const AssetTree& tree,
                                                std::vector<ServedScript> scripts) {
  const AssetFile* index = chooseIndex(tree);
  if (index == nullptr) {
    return common::fail("no index.html in the embedded directory \"" + searchedDirectory(tree) +
                        "\"");
  }
  auto state = std::make_shared<State>();
  state->tree = &tree;
  state->root = std::string(directoryOf(index->path));
  std::vector<std::string> scriptPaths;
  for (ServedScript& script : scripts) {
    scriptPaths.push_back(script.path);
    // Request paths are looked up in their clean, relative form, so the key drops the leading
    // slash, while the path handed to the document keeps it. With a repeated path the later
    // content wins.
    std::string key = script.path.starts_with('/') ? script.path.substr(1) : script.path;
    state->scripts.insert_or_assign(std::move(key), std::move(script.content));
  }
  std::string_view html(reinterpret_cast<const char*>(index->data.data()), index->data.size());
  state->document = insertHeadScripts(html, scriptPaths);
  // The closing slash keeps a sibling such as "frontend/dist2" out of the root "frontend/dist". An
  // empty prefix accepts the whole tree.
  std::string prefix = state->root.empty() ? std::string() : state->root + "/";
  for (const AssetFile& file : tree.files()) {
    if (!file.path.starts_with(prefix)) {
      continue;
    }
    // Records each ancestor folder below the root: "css/a/x.css" adds "css/a" and then "css". The
    // tree lists only files, so folders are known only through this.
    for (std::string_view dir = directoryOf(file.path.substr(prefix.size())); !dir.empty();
         dir = directoryOf(dir)) {
      state->directories.emplace(dir);
    }
  }
  return AssetServer(std::move(state));
}

std::string_view AssetServer::root() const {
  return state_->root;
}

AssetResponse AssetServer::answer(const AssetRequest& request) const {
  AssetResponse response = state_->answer(request, state_);
  response.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
  return response;
}

AssetResponse AssetServer::State::answer(const AssetRequest& request,
                                         const std::shared_ptr<const State>& self) const {
  // The first failing check decides the status: 405, then 403, then 400. The comparison is exact,
  // so HEAD is refused as well.
  if (request.method != "GET") {
    AssetResponse response =
        refusal(405, "refused " + request.method + " request for " + request.path);
    response.headers.emplace_back("Allow", "GET");
    return response;
  }
  if (request.host != kHost) {
    return refusal(403, "refused request for host '" + request.host + "'");
  }
  auto path = parseRequestPath(request.path);
  if (!path) {
    return refusal(400, "refused request for " + request.path + ": " + path.error().message());
  }
  return serve(request, *path, self);
}

AssetResponse AssetServer::State::serve(const AssetRequest& request, const RequestPath& path,
                                        const std::shared_ptr<const State>& self) const {
  common::ByteView body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<const void> keepAlive;
  const AssetFile* file = nullptr;

  // Both the root and "index.html" get the prepared document with its scripts inserted; looking
  // the file up in the tree would return it without them.
  if (path.clean.empty() || (!path.trailingSlash && path.clean == kIndexName)) {
    body = bytesOf(document);
    contentType = kHtmlType;
    keepAlive = self;
  } else if (auto script = scripts.find(path.clean);
             script != scripts.end() && !path.trailingSlash) {
    // Scripts are tried before the tree, so a served script hides an asset at the same path.
    body = bytesOf(script->second);
    contentType = kScriptType;
    keepAlive = self;
  } else if (directories.contains(path.clean)) {
    // With a folder "css", a request for "css" is refused, while "css/" looks for "css/index.html"
    // and ends in 404 if there is none.
    if (!path.trailingSlash) {
      return refusal(403, "refused request for directory " + request.path);
    }
    file = tree->find(fullPath(path.clean + "/" + std::string(kIndexName)));
  } else if (!path.trailingSlash) {
    // A trailing slash on something that is no known folder skips this lookup, leaves the file
    // null and so gives 404.
    file = tree->find(fullPath(path.clean));
  }

  // The content type tells whether a branch above has already answered, so a served script with no
  // content is still found rather than reported as 404.
  if (body.empty() && contentType.empty()) {
    if (file == nullptr) {
      return emptyResponse(404);
    }
    body = file->data;
    contentType = types.typeOf(file->path, file->data);
  }

  headers.emplace_back("Accept-Ranges", "bytes");
  RangeChoice range = chooseRange(request.range, body.size());
  int status = 200;
  if (range.kind == RangeChoice::Kind::Unsatisfiable) {
    AssetResponse response = emptyResponse(416);
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
    return response;
  }
  if (range.kind == RangeChoice::Kind::Partial) {
    status = 206;
    // The last position is inclusive: first 2 and length 3 of a 10-byte body give "bytes 2-4/10".
    // This must come before the body is narrowed, since the total is read from its size.
    headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.first + range.length - 1) + "/" +
                                              std::to_string(body.size()));
    body = body.subspan(range.first, range.length);
  }
  return {.status = status,
          .contentType = std::move(contentType),
          .headers = std::move(headers),
          .body = body,
          .keepAlive = std::move(keepAlive)};
}

}  // namespace shell
