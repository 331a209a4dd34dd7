// velmora-seal as a user runs it, checked by what the real velmora-decrypt
// makes of its packages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/zip_reader.hpp"
#include "seal/public_key.hpp"
#include "seal/seal.hpp"
#include "tests/cli/tools.hpp"
#include "tests/support/byte_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/package.hpp"
#include "tests/support/signal_at_write.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

using testsupport::asText;
using testsupport::readFile;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A sound archive of exactly `size` bytes whose first entry is Data/blob.
common::Bytes archiveOfSize(std::size_t size) {
  const std::size_t overhead = testsupport::writeZip({{.name = "Data/blob"}}).size();
  return testsupport::writeZip(
      {{.name = "Data/blob", .data = testsupport::randomBytes(size - overhead)}});
}

class SealToolTest : public testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::TempDir logs;  // the tools' standard output and error
  EVP_PKEY* rsa = testsupport::rsaKey(2048);
  std::string publicKey = dir.write("recipient.pub", testsupport::publicKeyPem(rsa));
  std::string privateKey = dir.write("recipient.pem", testsupport::pkcs8Pem(rsa));
  std::string out = dir.path() + "/out";
  std::string package = dir.path() + "/package.zip";
  void SetUp() override { ASSERT_EQ(mkdir(out.c_str(), 0755), 0); }

  testsupport::ToolOutcome sealTool(const std::vector<std::string>& args) {
    return sealtest::run(VELMORA_SEAL_BINARY, logs, args);
  }
  testsupport::ToolOutcome decryptTool() {
    return sealtest::run(VELMORA_DECRYPT_BINARY, logs, {package, privateKey, out});
  }
};

// Around the 1 MiB pieces the input is read in, and several of them.
TEST_F(SealToolTest, DecryptGivesTheArchiveBackAtEverySize) {
  const std::size_t smallest = testsupport::writeZip({{.name = "Data/"}}).size();
  for (const std::size_t size :
       {smallest, std::size_t{200}, kMiB - 1, kMiB, kMiB + 1, 5 * kMiB + 3}) {
    SCOPED_TRACE(size);
    const common::Bytes inner =
        size == smallest ? testsupport::writeZip({{.name = "Data/"}}) : archiveOfSize(size);
    ASSERT_EQ(inner.size(), size);
    const std::string input = dir.write("in.zip", inner);
    const auto sealed = sealTool({publicKey, input, package});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_TRUE(sealed.err.starts_with("velmora-seal: wrote " + package +
                                       " for the key with SHA256 fingerprint "))
        << sealed.err;
    const auto opened = decryptTool();
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n");
    EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
    std::filesystem::remove(out + "/Data.zip");
  }
}

// The package's parts, as the format lays them out: a wrapped key as long
// as the modulus, and nonce + ciphertext + tag.
TEST_F(SealToolTest, PackageHoldsTheTwoEntriesStored) {
  const common::Bytes inner = archiveOfSize(1000);
  const std::string input = dir.write("in.zip", inner);
  ASSERT_EQ(sealTool({publicKey, input, package}).status, 0);
  auto archive = core::ZipArchive::openFile(package);
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), 2u);
  EXPECT_EQ(archive->entryName(0), "encrypted_key.bin");
  EXPECT_EQ(archive->entries()[0].uncompressedSize, 256u);
  EXPECT_EQ(archive->entryName(1), "encrypted_data.bin");
  EXPECT_EQ(archive->entries()[1].uncompressedSize, 1000u + 12 + 16);
  EXPECT_EQ(archive->entries()[1].method, 0);
}

// Two seals of one input share neither AES key nor nonce.
TEST_F(SealToolTest, EachPackageIsSealedAfresh) {
  const std::string input = dir.write("in.zip", archiveOfSize(500));
  ASSERT_EQ(sealTool({publicKey, input, package}).status, 0);
  const std::string first = readFile(package);
  ASSERT_EQ(sealTool({publicKey, input, package}).status, 0);
  const std::string second = readFile(package);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
  // The nonce opens encrypted_data.bin, right after its local header.
  const std::size_t at = first.find("encrypted_data.bin") + 18;
  EXPECT_NE(first.substr(at, 12), second.substr(at, 12));
}

// An input the decryptor would refuse, or would write under a name with no
// folder in it: refused, and nothing is written; with --force, a warning.
// Rows with no problem are sealed without a word, and decrypt.
TEST_F(SealToolTest, WarnsAboutInputsTheDecryptorWouldNotNameWell) {
  struct Case {
    const char* what;
    common::Bytes input;
    std::string problem;    // after "IN: "; none for an input sealed as it is
    std::string decrypted;  // what --force's package decrypts to, or the error
  };
  const Case cases[] = {
      {"no zip",
       {'n', 'o', 't', ' ', 'z', 'i', 'p'},
       "no zip archive (not a valid zip file), so it would not decrypt",
       "velmora-decrypt: not a valid zip file\n"},
      {"no entries", testsupport::writeZip({}),
       "the archive holds no entries, so it would not decrypt",
       "velmora-decrypt: failed to detect original folder name\n"},
      {"no folder", testsupport::innerArchive({"a.txt"}),
       "first entry \"a.txt\" has no folder name, so it would decrypt to ..zip", "..zip"},
      {"absolute", testsupport::innerArchive({"/abs"}),
       "first entry \"/abs\" has no folder name, so it would decrypt to .zip", ".zip"},
      {"climbs", testsupport::innerArchive({"../../x/y"}),
       "first entry \"../../x/y\" leads out of the output folder, so it would not decrypt",
       "velmora-decrypt: failed to detect original folder name\n"},
      // The decryptor's own reasons, shown escaped on the one line.
      {"nul in its folder", testsupport::innerArchive({std::string("Rep\0ort/x", 9)}),
       "first entry \"Rep\\000ort/x\" would not decrypt: archive entry name holds a nul byte",
       "velmora-decrypt: archive entry name holds a nul byte\n"},
      {"line feed in its folder", testsupport::innerArchive({"Rep\nort/x"}), "", "Rep\nort.zip"},
      {"folder name too long", testsupport::innerArchive({std::string(252, 'r') + "/x"}),
       "first entry \"" + std::string(252, 'r') +
           "/x\" would not decrypt: file name too long (256 bytes with .zip, at most 255)",
       "velmora-decrypt: failed to write decrypted zip file: open " + out + "/" +
           std::string(252, 'r') + ".zip: file name too long\n"},
      {"longest folder name", testsupport::innerArchive({std::string(251, 'r') + "/x"}), "",
       std::string(251, 'r') + ".zip"},
      {"sub-folder", testsupport::innerArchive({"X/sub/a.txt"}),
       "first entry \"X/sub/a.txt\" lies in a sub-folder, so it would decrypt to X/sub.zip "
       "only where that folder exists",
       "velmora-decrypt: failed to write decrypted zip file: open " + out +
           "/X/sub.zip: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = dir.write("in.zip", c.input);
    std::filesystem::remove(package);

    if (!c.problem.empty()) {
      const auto refused = sealTool({publicKey, input, package});
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err,
                "velmora-seal: " + input + ": " + c.problem + " (--force seals it anyway)\n");
      EXPECT_FALSE(std::filesystem::exists(package));
    }

    const auto forced = sealTool({"--force", publicKey, input, package});
    EXPECT_EQ(forced.status, 0) << forced.err;
    const std::string warning =
        c.problem.empty() ? "" : "velmora-seal: warning: " + input + ": " + c.problem + "\n";
    EXPECT_TRUE(forced.err.starts_with(warning + "velmora-seal: wrote ")) << forced.err;
    const auto opened = decryptTool();
    if (c.decrypted.ends_with(".zip")) {
      EXPECT_EQ(opened.status, 0) << opened.err;
      EXPECT_TRUE(readFile(out + "/" + c.decrypted) == asText(c.input));
      std::filesystem::remove(out + "/" + c.decrypted);
    } else {
      EXPECT_EQ(opened.status, 1);
      EXPECT_EQ(opened.err, c.decrypted);
    }
  }
}

// The recipient's key in each form a sender gets it in: sealed to that
// very key, whose fingerprint is shown, and opened by its private key.
TEST_F(SealToolTest, TakesTheRecipientsKeyInEachForm) {
  const common::Bytes inner = archiveOfSize(700);
  const std::string input = dir.write("in.zip", inner);
  const auto fingerprint = seal::publicKeyFingerprint(rsa);
  ASSERT_TRUE(fingerprint);
  const std::string sshLine = testsupport::sshRsaPublicLine(rsa);
  const std::string sshBase64 = sshLine.substr(8, sshLine.find(' ', 8) - 8);
  std::string rfc4716 = "---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"a long \\\ncomment\"\n";
  for (std::size_t at = 0; at < sshBase64.size(); at += 70) {
    rfc4716 += sshBase64.substr(at, 70) + "\n";
  }
  rfc4716 += "---- END SSH2 PUBLIC KEY ----\n";
  const auto printed = sealtest::run(VELMORA_KEYGEN_BINARY, logs, {"-y", privateKey});
  ASSERT_EQ(printed.status, 0) << printed.err;
  struct Case {
    const char* what;
    std::string key;
    std::string before;  // what standard error shows before "wrote"
  };
  const Case cases[] = {
      {"SubjectPublicKeyInfo", testsupport::publicKeyPem(rsa), ""},
      {"what velmora-keygen -y prints", printed.out, ""},
      {"PKCS #1", testsupport::pkcs1PublicPem(rsa), ""},
      {"id_rsa.pub", sshLine, ""},
      {"authorized_keys", "# the recipient\n\nfrom=\"10.0.0.1\",command=\"echo a b\" " + sshLine,
       ""},
      {"RFC 4716", rfc4716, ""},
      {"certificate", testsupport::certificatePem(rsa),
       "velmora-seal: certificate subject: CN=velmora test\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = dir.write("recipient.key", c.key);
    const auto sealed = sealTool({key, input, package});
    EXPECT_EQ(sealed.status, 0);
    EXPECT_EQ(sealed.err, c.before + "velmora-seal: wrote " + package +
                              " for the key with SHA256 fingerprint " + *fingerprint + "\n");
    ASSERT_EQ(decryptTool().status, 0);
    EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
    std::filesystem::remove(out + "/Data.zip");
  }
}

// A key file that holds no recipient's RSA key says what it holds: a
// private key, with the command that prints its public half; a key of
// another algorithm, by name. Nothing is written.
TEST_F(SealToolTest, SaysWhatAKeyFileHoldsWhenItIsNoRecipientKey) {
  const std::string input = dir.write("in.zip", archiveOfSize(300));
  const std::string invalid = "velmora-seal: invalid public key format\n";
  const std::string privateHint =
      " holds a private key, which stays with its owner; seal to its public half, which this "
      "prints: ";
  struct Case {
    const char* what;
    std::string file;
    std::string content;
    std::function<std::string(const std::string&)> err;  // given the key's path
  };
  const Case cases[] = {
      {"protected PKCS #8", "key.pem", testsupport::encryptedPkcs8Pem(rsa, "secret"),
       [&](const std::string& key) {
         return invalid + "velmora-seal: hint: " + key + privateHint + "velmora-keygen -y " + key +
                "\n";
       }},
      {"PKCS #1", "key.pem", testsupport::pkcs1Pem(rsa),
       [&](const std::string& key) {
         return invalid + "velmora-seal: hint: " + key + privateHint + "openssl pkey -pubout -in " +
                key + "\n";
       }},
      {"protected PKCS #1", "key.pem", testsupport::encryptedPkcs1Pem(rsa, "secret"),
       [&](const std::string& key) {
         return invalid + "velmora-seal: hint: " + key + privateHint + "openssl pkey -pubout -in " +
                key + "\n";
       }},
      {"OpenSSH", "id_rsa", testsupport::openSshPrivatePemOfType("ssh-rsa"),
       [&](const std::string& key) {
         return invalid + "velmora-seal: hint: " + key + privateHint + "ssh-keygen -y -f " + key +
                "\n";
       }},
      {"byte-order mark", "key.pub", "\xEF\xBB\xBF" + testsupport::publicKeyPem(rsa),
       [&](const std::string& key) {
         return invalid + "velmora-seal: hint: " + key +
                " starts with a byte-order mark, which hides its key from velmora-seal; write it "
                "without the mark with: tail -c +4 " +
                key + " > " + dir.path() + "/key-nobom.pub\n";
       }},
      {"Ed25519 private key", "key.pem", testsupport::ed25519Pkcs8Pem(),
       [](const std::string& key) {
         return "velmora-seal: " + key + " is an Ed25519 key; hybrid zips are sealed to RSA keys\n";
       }},
      {"OpenSSH Ed25519 key", "id_ed25519", testsupport::openSshPrivatePemOfType("ssh-ed25519"),
       [](const std::string& key) {
         return "velmora-seal: " + key + " is an Ed25519 key; hybrid zips are sealed to RSA keys\n";
       }},
      {"ssh-ed25519 line", "id_ed25519.pub", testsupport::sshPublicLineOfType("ssh-ed25519"),
       [](const std::string& key) {
         return "velmora-seal: " + key + " is an Ed25519 key; hybrid zips are sealed to RSA keys\n";
       }},
      {"EC public key", "ec.pub", testsupport::publicKeyPem(testsupport::ecKey()),
       [](const std::string& key) {
         return "velmora-seal: " + key + " is an EC key; hybrid zips are sealed to RSA keys\n";
       }},
      {"EC certificate", "ec.pem", testsupport::certificatePem(testsupport::ecKey()),
       [](const std::string& key) {
         return "velmora-seal: " + key +
                " holds a certificate for an EC key; hybrid zips are sealed to RSA keys\n";
       }},
      {"two SSH keys", "authorized_keys",
       testsupport::sshRsaPublicLine(rsa) +
           testsupport::sshRsaPublicLine(testsupport::rsaKey(2048, 1)),
       [](const std::string& key) {
         return "velmora-seal: " + key +
                " holds 2 public keys; give velmora-seal the recipient's alone\n";
       }},
      {"nothing known", "notes.txt", std::string("ssh-rsa keys are common\n"),
       [&](const std::string&) { return invalid; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = dir.write(c.file, c.content);
    const auto refused = sealTool({key, input, package});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, c.err(key));
    EXPECT_FALSE(std::filesystem::exists(package));
  }
}

// The command a hint offers, pasted into bash as it is shown, prints a key
// velmora-seal takes, the one of the private key given. The OpenSSH keys
// are ssh-keygen's own, so that its files are read as it writes them.
TEST_F(SealToolTest, TheCommandOfferedPrintsTheKeyToSealTo) {
  const std::string input = dir.write("in.zip", archiveOfSize(300));
  const std::string sshKey = dir.path() + "/id_rsa";
  ASSERT_EQ(testsupport::runTool("/usr/bin/ssh-keygen", logs.path(),
                                 {"-q", "-t", "rsa", "-b", "2048", "-N", "", "-f", sshKey})
                .status,
            0);
  const std::string tools = std::filesystem::path(VELMORA_KEYGEN_BINARY).parent_path();
  struct Case {
    std::string key;
    std::string made;  // where the command's output goes; none: standard output
    bool ofRsa;        // the test's key, whose package the decryptor opens
  };
  const Case cases[] = {
      {privateKey, "", true},
      {dir.write("pkcs1.pem", testsupport::pkcs1Pem(rsa)), "", true},
      {sshKey, "", false},
      {dir.write("key.pub", "\xEF\xBB\xBF" + testsupport::publicKeyPem(rsa)),
       dir.path() + "/key-nobom.pub", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const auto refused = sealTool({c.key, input, package});
    const std::string lead = c.made.empty() ? "prints: " : "with: ";
    const std::size_t at = refused.err.find(lead, refused.err.find("velmora-seal: hint: "));
    ASSERT_NE(at, std::string::npos) << refused.err;
    const std::string command =
        refused.err.substr(at + lead.size(), refused.err.size() - at - lead.size() - 1);
    const auto printed = testsupport::runTool(
        "/bin/bash", logs.path(), {"-c", "PATH=\"$0:$PATH\"; eval \"$1\"", tools, command});
    ASSERT_EQ(printed.status, 0) << command << printed.err;
    const std::string printedKey = c.made.empty() ? dir.write("printed.pub", printed.out) : c.made;
    const auto sealed = sealTool({printedKey, input, package});
    EXPECT_EQ(sealed.status, 0) << sealed.err;
    if (c.ofRsa) {
      EXPECT_EQ(decryptTool().status, 0);
      std::filesystem::remove(out + "/Data.zip");
    }
    std::filesystem::remove(package);
  }
  // ssh-keygen's public key file as it is, and its Ed25519 keys named.
  EXPECT_EQ(sealTool({sshKey + ".pub", input, package}).status, 0);
  const std::string edKey = dir.path() + "/id_ed25519";
  ASSERT_EQ(testsupport::runTool("/usr/bin/ssh-keygen", logs.path(),
                                 {"-q", "-t", "ed25519", "-N", "", "-f", edKey})
                .status,
            0);
  for (const std::string& key : {edKey, edKey + ".pub"}) {
    EXPECT_EQ(sealTool({key, input, package}).err,
              "velmora-seal: " + key + " is an Ed25519 key; hybrid zips are sealed to RSA keys\n");
  }
}

// Bad input gets an error of its own and exit 1, wrong usage exit 2; either
// way OUTPUT keeps what it held and nothing else appears.
TEST_F(SealToolTest, FailuresLeaveNothingBehind) {
  const std::string input = dir.write("in.zip", archiveOfSize(300));
  const std::string small =
      dir.write("small.pub", testsupport::publicKeyPem(testsupport::rsaKey(1024)));
  const std::string missing = dir.path() + "/missing";
  const std::string usage = "usage: velmora-seal [-f] [-q] [--] PUBLICKEY INPUT OUTPUT\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, usage},
      {{publicKey, input}, 2, usage},
      {{"-x", publicKey, input, package}, 2, "velmora-seal: unknown option -x\n" + usage},
      {{missing, input, package},
       1,
       "velmora-seal: open " + missing + ": no such file or directory\n"},
      {{privateKey, input, package},
       1,
       "velmora-seal: invalid public key format\nvelmora-seal: hint: " + privateKey +
           " holds a private key, which stays with its owner; seal to its public half, which "
           "this prints: velmora-keygen -y " +
           privateKey + "\n"},
      {{small, input, package},
       1,
       "velmora-seal: public key too small: 1024 bits, at least 2048 needed\n"},
      {{publicKey, missing, package},
       1,
       "velmora-seal: open " + missing + ": no such file or directory\n"},
      {{publicKey, dir.path(), package},
       1,
       "velmora-seal: read " + dir.path() + ": is a directory\n"},
      {{publicKey, input, missing + "/p.zip"},
       1,
       "velmora-seal: open " + missing + "/p.zip: no such file or directory\n"},
      {{publicKey, input, out + "/"}, 1, "velmora-seal: open " + out + "/: is a directory\n"},
      {{publicKey, input, out}, 1, "velmora-seal: open " + out + ": is a directory\n"},
  };
  const std::string before = "what was there\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    dir.write("package.zip", before);
    const auto names = testsupport::folderEntries(dir.path());
    const auto outNames = testsupport::folderEntries(out);
    const auto failed = sealTool(c.args);
    EXPECT_EQ(failed.status, c.status);
    EXPECT_EQ(failed.err, c.err);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(readFile(package), before);
    EXPECT_EQ(testsupport::folderEntries(dir.path()), names);
    EXPECT_EQ(testsupport::folderEntries(out), outNames);
  }
}

// OUTPUT naming INPUT, by any path, would replace the archive by its own
// package, which only the recipient can open: refused, even with --force.
TEST_F(SealToolTest, RefusesToSealAnArchiveOntoItself) {
  const common::Bytes inner = archiveOfSize(300);
  const std::string input = dir.write("in.zip", inner);
  ASSERT_EQ(link(input.c_str(), (dir.path() + "/hard.zip").c_str()), 0);
  ASSERT_EQ(symlink("in.zip", (dir.path() + "/soft.zip").c_str()), 0);
  const auto names = testsupport::folderEntries(dir.path());
  for (const std::string& output : {input, dir.path() + "/./in.zip", out + "/../in.zip",
                                    dir.path() + "/hard.zip", dir.path() + "/soft.zip"}) {
    for (const bool force : {false, true}) {
      SCOPED_TRACE(output + (force ? " with --force" : ""));
      std::vector<std::string> args = {publicKey, input, output};
      if (force) {
        args.insert(args.begin(), "-f");
      }
      const auto refused = sealTool(args);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "velmora-seal: INPUT and OUTPUT are the same file\n");
      EXPECT_TRUE(readFile(input) == asText(inner));
      EXPECT_EQ(testsupport::folderEntries(dir.path()), names);
    }
  }
}

// An OUTPUT that is there and is no regular file is left as it is: a FIFO
// (a device node is the same case, as root), or a symbolic link of any
// kind, which the new package would replace.
TEST_F(SealToolTest, LeavesAnOutputThatIsNoRegularFileAlone) {
  const std::string input = dir.write("in.zip", archiveOfSize(300));
  const std::string fifo = out + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string regular = dir.write("out/regular.zip", std::string("old"));
  struct Case {
    std::string output;
    std::string linkTo;  // made a symbolic link to this, unless empty
    std::string err;     // after "velmora-seal: OUTPUT"
  };
  const Case cases[] = {
      {fifo, "", ": not a regular file, so it is not replaced\n"},
      {out + "/to-fifo", "fifo", ": a symbolic link, so it is not replaced\n"},
      {out + "/to-null", "/dev/null", ": a symbolic link, so it is not replaced\n"},
      {out + "/to-stdout", "/proc/self/fd/1", ": a symbolic link, so it is not replaced\n"},
      {out + "/to-regular", "regular.zip", ": a symbolic link, so it is not replaced\n"},
      {out + "/dangling", "nothing", ": a symbolic link, so it is not replaced\n"},
  };
  for (const Case& c : cases) {
    if (!c.linkTo.empty()) {
      ASSERT_EQ(symlink(c.linkTo.c_str(), c.output.c_str()), 0) << c.output;
    }
  }
  const auto names = testsupport::folderEntries(out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const auto refused = sealTool({"-f", publicKey, input, c.output});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "velmora-seal: " + c.output + c.err);
    struct stat after {};
    ASSERT_EQ(lstat(c.output.c_str(), &after), 0);
    EXPECT_EQ(S_ISLNK(after.st_mode), !c.linkTo.empty());
    if (!c.linkTo.empty()) {
      EXPECT_EQ(std::filesystem::read_symlink(c.output).string(), c.linkTo);
    }
    EXPECT_EQ(testsupport::folderEntries(out), names);
  }
  EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(readFile(regular), "old");
}

TEST_F(SealToolTest, ReplacesAnExistingOutputOnlyWhenDone) {
  const common::Bytes inner = archiveOfSize(400);
  const std::string input = dir.write("in.zip", inner);
  dir.write("package.zip", std::string("old"));
  const auto sealed = sealTool({"-q", publicKey, input, package});
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  ASSERT_EQ(decryptTool().status, 0);
  EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
}

// Ended by a signal half way (here: reading an input that never ends), it
// leaves nothing: the package was still an unnamed file. A pipe cannot be
// checked beforehand, so it takes --force, with a warning.
TEST_F(SealToolTest, InterruptedSealLeavesNothing) {
  const std::string fifo = dir.path() + "/input.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto before = testsupport::folderEntries(dir.path());
  testsupport::StartedTool started(VELMORA_SEAL_BINARY, logs.path(),
                                   {"--force", publicKey, fifo, package},
                                   testsupport::Streams::Files);
  ASSERT_GT(started.pid(), 0);
  // Blocks until the tool has opened the other end.
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const common::Bytes part = testsupport::randomBytes(3 * kMiB);
  ASSERT_EQ(write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  kill(started.pid(), SIGINT);
  const auto ended = started.wait(std::chrono::seconds(20));
  close(writer);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 128 + SIGINT);
  EXPECT_EQ(ended->err, "velmora-seal: warning: " + fifo +
                            ": not a regular file, so it cannot be checked\n"
                            "velmora-seal: sealing cancelled\n");
  EXPECT_EQ(testsupport::folderEntries(dir.path()), before);
}

// The first write that fails ends the sealing there, with its own text,
// rather than once all of INPUT has been read: here a FIFO fed with far
// more than the file-size limit lets through, whose writer finds the
// reader gone long before it is done.
TEST_F(SealToolTest, FirstWriteFailureEndsTheSeal) {
  const std::string fifo = dir.path() + "/input.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto before = testsupport::folderEntries(dir.path());
  testsupport::StartedTool started("/bin/sh", logs.path(),
                                   {"-c", "ulimit -f 2048 && exec \"$@\"", "sh",
                                    VELMORA_SEAL_BINARY, "-f", publicKey, fifo, package},
                                   testsupport::Streams::Files);
  ASSERT_GT(started.pid(), 0);
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const common::Bytes piece = testsupport::randomBytes(kMiB);
  constexpr std::size_t kOffered = 512 * kMiB;
  std::size_t taken = 0;
  int error = 0;
  while (taken < kOffered && error == 0) {
    const ssize_t n = write(writer, piece.data(), piece.size());
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    }
  }
  close(writer);
  sigaction(SIGPIPE, &saved, nullptr);
  EXPECT_EQ(error, EPIPE) << taken << " bytes taken";
  const auto ended = started.wait(std::chrono::seconds(60));
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 1);
  EXPECT_EQ(ended->err, "velmora-seal: warning: " + fifo +
                            ": not a regular file, so it cannot be checked\n"
                            "velmora-seal: write " +
                            package + ": file too large\n");
  EXPECT_EQ(testsupport::folderEntries(dir.path()), before);
}

// INPUT cut or grown while it is read would give a package that decrypts
// to no archive: refused, and nothing is left. The change comes once
// sealing has begun and well before the end of INPUT's 32 MiB.
TEST_F(SealToolTest, RefusesAnInputThatChangesWhileRead) {
  const common::Bytes inner = archiveOfSize(32 * kMiB);
  for (const std::uint64_t size : {16 * kMiB, 48 * kMiB}) {
    SCOPED_TRACE(size);
    const std::string input = dir.write("in.zip", inner);
    const auto before = testsupport::folderEntries(dir.path());
    const auto run = testsupport::runWithFileResizedAtWrite(
        VELMORA_SEAL_BINARY, logs.path(), {publicKey, input, package}, input, size);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "velmora-seal: " + input + ": changed while it was read\n");
    EXPECT_EQ(testsupport::folderEntries(dir.path()), before);
  }
}

// A pipe has no size to check against: with --force it is sealed whole.
TEST_F(SealToolTest, SealsAPipeWithForce) {
  const common::Bytes inner = archiveOfSize(3 * kMiB + 5);
  const std::string input = dir.write("in.zip", inner);
  const auto sealed =
      testsupport::runTool("/bin/sh", logs.path(),
                           {"-c", "cat \"$1\" | \"$0\" -f -q \"$2\" /dev/stdin \"$3\"",
                            VELMORA_SEAL_BINARY, input, publicKey, package});
  EXPECT_EQ(sealed.status, 0);
  EXPECT_EQ(sealed.err,
            "velmora-seal: warning: /dev/stdin: not a regular file, so it cannot be checked\n");
  ASSERT_EQ(decryptTool().status, 0);
  EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
}

// One AES-GCM message holds at most 2^36 - 32 bytes, so a larger INPUT is
// refused at once, not after 64 GiB have been sealed.
TEST_F(SealToolTest, RefusesAnInputLargerThanAPackageHolds) {
  const std::string input = dir.path() + "/huge.zip";
  for (const std::uint64_t size : {(std::uint64_t{1} << 36) - 31, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(size);
    const int fd = open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);  // sparse: no disk is used
    close(fd);
    const auto refused = sealTool({"-f", publicKey, input, package});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "velmora-seal: " + input +
                               ": larger than one package holds (AES-GCM seals at most "
                               "68719476704 bytes)\n");
    EXPECT_FALSE(std::filesystem::exists(package));
  }
}

// On a folder without unnamed files the package is a named temporary file
// until it is complete. A signal at its first write there: Ctrl+C, SIGTERM
// and SIGHUP stop the sealing, or, when it is held in that write, end the
// tool after a second; every other signal ends it by its default action.
// Either way the temporary file is gone first and the status is 128 + the
// signal.
TEST_F(SealToolTest, SignalsRemoveTheNamedTemporaryFile) {
  const std::string input = dir.write("in.zip", archiveOfSize(3 * kMiB));
  const auto before = testsupport::folderEntries(dir.path());
  using std::chrono::milliseconds;
  struct Case {
    int signal;
    std::optional<milliseconds> hold;  // none: the write never returns
    std::string err;
  };
  const Case cases[] = {
      {SIGINT, milliseconds(200), "velmora-seal: sealing cancelled\n"},
      {SIGTERM, milliseconds(200), "velmora-seal: sealing cancelled\n"},
      {SIGHUP, milliseconds(200), "velmora-seal: sealing cancelled\n"},
      {SIGTERM, std::nullopt, "velmora-seal: sealing cancelled\n"},
      {SIGQUIT, std::nullopt, ""},
      {SIGUSR1, std::nullopt, ""},
      {SIGALRM, std::nullopt, ""},
      {SIGRTMIN + 2, std::nullopt, ""},
      {SIGABRT, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    const auto run = testsupport::runWithSignalAtWrite(VELMORA_SEAL_BINARY, logs.path(),
                                                       {publicKey, input, package},
                                                       std::to_string(c.signal), c.hold);
    EXPECT_EQ(run.status, 128 + c.signal);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(testsupport::folderEntries(dir.path()), before);
  }
}

TEST_F(SealToolTest, HelpAndVersion) {
  const auto help = sealTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: velmora-seal [-f] [-q] [--] PUBLICKEY INPUT OUTPUT\n"));
  const auto version = sealTool({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("velmora-seal ")) << version.out;
}

// The ZIP64 path of a real package, with the limit lowered: the decryptor
// reads its ZIP64 records and gives the archive back.
TEST_F(SealToolTest, Zip64PackageDecrypts) {
  const common::Bytes inner = archiveOfSize(3000);
  const std::string input = dir.write("in.zip", inner);
  seal::SealOptions options;
  options.limits = {.largeValue = 1024};
  ASSERT_TRUE(seal::sealArchive(rsa, input, package, options));
  const std::string bytes = readFile(package);
  EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos);
  const auto opened = decryptTool();
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
}

// A user allowed only a few threads (`ulimit -u`): with no thread for the
// writer, the package is written from the main thread. As root, the tool
// runs as nobody, as the limit does not bind root; the leak checker of a
// sanitizer build needs a thread the limit may refuse.
TEST_F(SealToolTest, SealsUnderAnyThreadLimit) {
  const common::Bytes inner = archiveOfSize(3 * kMiB);
  const std::string input = dir.write("in.zip", inner);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(input.c_str(), 0644), 0);
  ASSERT_EQ(chmod(publicKey.c_str(), 0644), 0);
  for (const char* limit : {"1", "2", "4"}) {
    SCOPED_TRACE(limit);
    const auto sealed = testsupport::runUnderThreadLimit(VELMORA_SEAL_BINARY, logs.path(), limit,
                                                         {"-q", publicKey, input, package});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.err, "");
    ASSERT_EQ(decryptTool().status, 0);
    EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
    std::filesystem::remove(package);
  }
}

// A /proc that shows the tool neither its descriptors nor its status, as
// an empty one in a mount namespace of its own does: the package is
// written through a named temporary file, as no unnamed file could be
// given its name, and the umask the tool started with still counts.
TEST_F(SealToolTest, SealsWithoutItsProcEntries) {
  if (getuid() != 0) {
    GTEST_SKIP() << "a mount namespace needs root";
  }
  const common::Bytes inner = archiveOfSize(2000);
  const std::string input = dir.write("in.zip", inner);
  const auto sealed = testsupport::runWithoutProcEntries(VELMORA_SEAL_BINARY, logs.path(),
                                                         {"-q", publicKey, input, package});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  struct stat st {};
  ASSERT_EQ(stat(package.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(decryptTool().status, 0);
  EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
}

}  // namespace
