// velmora-decrypt given a key file that is not what it takes, or one
// protected by a passphrase: the real binary, with no terminal, with the
// passphrase through a pipe, and asked for on a pseudo-terminal, there also
// stopped with Ctrl+Z and brought back with fg in a real shell, and left by
// every signal that ends it (velmora-keygen's prompt with it, as the two
// share it). The echo is off while a secret is typed, and on whenever the
// shell has the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"
#include "tests/support/tool_run.hpp"

namespace {

using testsupport::Streams;
using testsupport::ToolOutcome;

// The tool's first line on standard error for each refused key in the hint tests; a hint, if there
// is one, follows as a second line. It ends in its own line feed, so the two can be joined as they
// are.
constexpr const char* kInvalidFormat = "velmora-decrypt: invalid private key format\n";
// Standard output names the two entries of the package, and the tests expect it whether or not the
// key opens. SignalsEndTheReadOfAKey also takes it as the sign that the tool has got as far as the
// key.
constexpr const char* kListing = "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n";

// The members are initialised in the order they are declared, and package needs both dir and rsa,
// so it has to stay below them. Each test gets a fixture of its own, and with it a new folder,
// package and output folder.
class KeyTroubleTest : public testing::Test {
 protected:
  testsupport::TempDir dir;
  EVP_PKEY* rsa = testsupport::rsaKey(1024);
  // The inner archive holds one file under Docs, and that top folder gives the output its name:
  // the tests look for Docs.zip in the output folder.
  std::string package =
      dir.write("p.zip", testsupport::hybridZip(rsa, testsupport::innerArchive({"Docs/a.txt"})));
  std::string out = dir.path() + "/out";
  // The output folder is made here and not in a member initialiser because ASSERT_EQ returns from
  // a void function when it fails, which then skips the test body.
  void SetUp() override { ASSERT_EQ(mkdir(out.c_str(), 0755), 0); }

  ToolOutcome run(const std::string& key, Streams streams = Streams::Files) {
    return testsupport::runTool(VELMORA_DECRYPT_BINARY, dir.path(), {package, key, out}, streams);
  }
  // The success line as it reads in a file or through a pipe. A terminal turns the line feed into
  // a carriage return and a line feed, so the tests on a pseudo-terminal spell the line out with
  // both.
  std::string wrote() const { return "velmora-decrypt: wrote " + out + "/Docs.zip\n"; }
};

// The content and the hint are functions because the table is built before any fixture exists: the
// RSA key and the path in the temporary folder are known only once the test runs. The name becomes
// part of the test's name, so it must be unique and made of letters and digits.
struct HintCase {
  const char* name;
  const char* file;                                     // the key file's name in the folder
  std::function<std::string(EVP_PKEY*)> key;            // its content
  std::function<std::string(const std::string&)> hint;  // given the key's path; "" for none
};

class KeyHintTest : public KeyTroubleTest, public testing::WithParamInterface<HintCase> {};

// Standard error is a file and there is no terminal at all, so a
// passphrase-protected key cannot be opened either.
TEST_P(KeyHintTest, SaysWhatTheFileHolds) {
  const HintCase& c = GetParam();
  const std::string key = dir.write(c.file, c.key(rsa));
  const ToolOutcome outcome = run(key);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, kListing);
  const std::string hint = c.hint(key);
  // Standard error is compared whole, so a case has to give its hint to the last character, the
  // closing line feed included, and an empty hint means that the format line stands alone. The
  // expected hint starts after the word "hint: ", which is added here.
  EXPECT_EQ(outcome.err, kInvalidFormat + (hint.empty() ? "" : "velmora-decrypt: hint: " + hint));
  // A refused key must leave no content under the output's name. The comparison counts a file that
  // is not there as empty text.
  EXPECT_EQ(testsupport::readFile(out + "/Docs.zip"), "");
}

// Shared by the two forms of an SSH public key. It offers no command, since no conversion can get
// the private half out of the public one.
std::string sshPublicKeyHint(const std::string& key) {
  return key +
         " holds an SSH public key, the public half of a key pair; decrypting needs the private "
         "key\n";
}

// Each case writes one kind of key file and spells out the full hint for it. The cases differ in
// what the first block is, what follows it, whether it is protected, and how the file's name has
// to be quoted; the last ones expect no hint at all.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KeyHintTest,
    testing::Values(
        HintCase{"Pkcs1", "key.pem", testsupport::pkcs1Pem,
                 [](const std::string& key) {
                   // The converted key goes beside the original: cutting the four characters of
                   // ".pem" from /tmp/x/key.pem and adding the new ending gives
                   // /tmp/x/key-pkcs8.pem.
                   return key +
                          " holds a PKCS #1 RSA key; convert it to PKCS #8 with: openssl pkcs8 "
                          "-topk8 -nocrypt -in " +
                          key + " -out " + key.substr(0, key.size() - 4) + "-pkcs8.pem\n";
                 }},
        HintCase{"Pkcs1NameToQuote", "it's my key", testsupport::pkcs1Pem,
                 [](const std::string& key) {
                   // The name "it's my key" has 11 characters, so cutting them leaves the folder
                   // with its closing slash. The name has no ".pem" to replace, so the new ending
                   // is added to the whole of it.
                   const std::string folder = key.substr(0, key.size() - 11);
                   // An apostrophe cannot stand inside single quotes. The quoting closes them,
                   // puts the apostrophe in double quotes and opens them again, so the shell joins
                   // the pieces back into it's.
                   const std::string quoted = "'" + folder + "it'\"'\"'s my key'";
                   return quoted +
                          " holds a PKCS #1 RSA key; convert it to PKCS #8 with: openssl pkcs8 "
                          "-topk8 -nocrypt -in " +
                          quoted + " -out '" + folder + "it'\"'\"'s my key-pkcs8.pem'\n";
                 }},
        HintCase{"PassphraseProtected", "key.pem",
                 [](EVP_PKEY* k) { return testsupport::encryptedPkcs8Pem(k, "secret"); },
                 [](const std::string& key) {
                   return key +
                          " holds a passphrase-protected key; run velmora-decrypt on a terminal "
                          "to be asked for its passphrase, or give it with --passphrase-fd N\n";
                 }},
        HintCase{"OpenSsh", "id_rsa",
                 [](EVP_PKEY*) {
                   // The body has the format's opening words and no key type after them, so there
                   // is no algorithm to name and the general OpenSSH hint is expected.
                   // OpenSshEd25519 below has a type that can be read, and gets another answer.
                   return testsupport::pemBlock("OPENSSH PRIVATE KEY",
                                                testsupport::asBytes("openssh-key-v1"));
                 },
                 [](const std::string& key) {
                   // ssh-keygen -p rewrites the file it is given, so this command has no output
                   // name, unlike the openssl ones.
                   return key +
                          " holds an OpenSSH private key; convert it to PKCS #8 in place with: "
                          "ssh-keygen -p -m PKCS8 -f " +
                          key + "\n";
                 }},
        HintCase{"PublicKey", "key.pub", testsupport::publicKeyPem,
                 [](const std::string& key) {
                   return key +
                          " holds a public key, the public half of a key pair; decrypting needs "
                          "the private key\n";
                 }},
        // What ssh-keygen writes beside an OpenSSH key, in its two forms.
        HintCase{"SshPublicKeyLine", "id_rsa.pub",
                 [](EVP_PKEY*) {
                   return std::string("ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7 user@host\n");
                 },
                 sshPublicKeyHint},
        HintCase{"SshPublicKeyRfc4716", "id_rsa.pub",
                 [](EVP_PKEY*) {
                   // The markers here have four dashes and a space where PEM has five dashes, so
                   // this form is not a PEM block and has to be recognised in its own right.
                   return std::string(
                       "---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"user@host\"\n"
                       "AAAAB3NzaC1yc2EAAAADAQABAAABAQC7\n---- END SSH2 PUBLIC KEY ----\n");
                 },
                 sshPublicKeyHint},
        HintCase{"Certificate", "cert.pem", testsupport::certificatePem,
                 [](const std::string& key) {
                   return key +
                          " holds a certificate, which carries only the public half of a key "
                          "pair; decrypting needs the private key\n";
                 }},
        // The key is there, after the first block; the command keeps a
        // protected key protected.
        HintCase{
            "CertificateThenKey", "both.pem",
            [](EVP_PKEY* k) { return testsupport::certificatePem(k) + testsupport::pkcs8Pem(k); },
            [](const std::string& key) {
              // openssl pkey passes over the certificate and writes the key alone, as PKCS #8 and
              // with no passphrase, which is right here because the key had none to begin with.
              return key +
                     " holds a certificate and, after it, the private key; velmora-decrypt "
                     "reads the first PEM block only, so write the key to a file of its own "
                     "with: openssl pkey -in " +
                     key + " -out " + key.substr(0, key.size() - 4) + "-pkcs8.pem\n";
            }},
        HintCase{"CertificateThenProtectedKey", "both.pem",
                 [](EVP_PKEY* k) {
                   return testsupport::certificatePem(k) +
                          testsupport::encryptedPkcs8Pem(k, "secret");
                 },
                 [](const std::string& key) {
                   // The only difference from the case above is -aes256. Without it openssl pkey
                   // would ask for the passphrase and then write the key unprotected.
                   return key +
                          " holds a certificate and, after it, the private key; velmora-decrypt "
                          "reads the first PEM block only, so write the key to a file of its own "
                          "with: openssl pkey -in " +
                          key + " -aes256 -out " + key.substr(0, key.size() - 4) + "-pkcs8.pem\n";
                 }},
        HintCase{
            "PublicKeyThenKey", "both.pem",
            [](EVP_PKEY* k) { return testsupport::publicKeyPem(k) + testsupport::pkcs1Pem(k); },
            [](const std::string& key) {
              // The key behind the public one is PKCS #1, yet the hint needs no second step:
              // openssl pkey writes PKCS #8 whichever form it reads, so one command both takes the
              // key out and converts it.
              return key +
                     " holds a public key and, after it, the private key; velmora-decrypt "
                     "reads the first PEM block only, so write the key to a file of its own "
                     "with: openssl pkey -in " +
                     key + " -out " + key.substr(0, key.size() - 4) + "-pkcs8.pem\n";
            }},
        HintCase{
            "CertificateThenEcKey", "both.pem",
            [](EVP_PKEY* k) { return testsupport::certificatePem(k) + testsupport::ecPkcs8Pem(); },
            [](const std::string& key) {
              // No command is offered, because an EC key in a file of its own would still not open
              // the package.
              return key +
                     " holds a certificate and, after it, an EC key; hybrid zips are opened "
                     "with RSA keys\n";
            }},
        HintCase{"ProtectedPkcs1", "key.pem",
                 [](EVP_PKEY* k) { return testsupport::encryptedPkcs1Pem(k, "secret"); },
                 [](const std::string& key) {
                   // The plain PKCS #1 hint has -nocrypt and this one leaves it out, so openssl
                   // pkcs8 asks for a new passphrase and the converted key stays encrypted.
                   return key +
                          " holds a passphrase-protected PKCS #1 RSA key; convert it to PKCS #8, "
                          "still protected, with: openssl pkcs8 -topk8 -in " +
                          key + " -out " + key.substr(0, key.size() - 4) + "-pkcs8.pem\n";
                 }},
        // openssl reads past a byte-order mark; velmora-decrypt does not.
        HintCase{"ByteOrderMark", "key.pem",
                 [](EVP_PKEY* k) { return "\xEF\xBB\xBF" + testsupport::pkcs8Pem(k); },
                 [](const std::string& key) {
                   // The mark is the three bytes EF BB BF, and tail -c +4 starts its output at the
                   // fourth byte, so exactly the mark is dropped. The key is PKCS #8 already and
                   // needs nothing else.
                   return key +
                          " starts with a byte-order mark, which hides its key from "
                          "velmora-decrypt; write it without the mark with: tail -c +4 " +
                          key + " > " + key.substr(0, key.size() - 4) + "-nobom.pem\n";
                 }},
        HintCase{"ByteOrderMarkPkcs1", "key.pem",
                 [](EVP_PKEY* k) { return "\xEF\xBB\xBF" + testsupport::pkcs1Pem(k); },
                 [](const std::string& key) {
                   // The hint is the same as for a PKCS #1 key without the mark. openssl has to
                   // rewrite this key anyway, and what it writes has no mark, so one command deals
                   // with both.
                   return key +
                          " holds a PKCS #1 RSA key; convert it to PKCS #8 with: openssl pkcs8 "
                          "-topk8 -nocrypt -in " +
                          key + " -out " + key.substr(0, key.size() - 4) + "-pkcs8.pem\n";
                 }},
        // A name a shell must be told exactly: the hint's command names it.
        HintCase{"Pkcs1NameWithBackslash", "a\\b.pem", testsupport::pkcs1Pem,
                 [](const std::string& key) {
                   // The name on disk is a\b.pem, with one backslash. Single quotes are enough for
                   // it, since a shell takes a backslash inside them literally.
                   return "'" + key +
                          "' holds a PKCS #1 RSA key; convert it to PKCS #8 with: openssl pkcs8 "
                          "-topk8 -nocrypt -in '" +
                          key + "' -out '" + key.substr(0, key.size() - 4) + "-pkcs8.pem'\n";
                 }},
        HintCase{"Pkcs1NameWithLineFeed", "a\nb.pem", testsupport::pkcs1Pem,
                 [](const std::string& key) {
                   // The name has 7 characters, the line feed counted as one. The hint writes it
                   // in the $'...' form, where bash reads \n as a line feed, so the hint itself
                   // stays on a single line and can be pasted.
                   const std::string folder = key.substr(0, key.size() - 7);
                   return "$'" + folder + "a\\nb.pem' holds a PKCS #1 RSA key; convert it to " +
                          "PKCS #8 with: openssl pkcs8 -topk8 -nocrypt -in $'" + folder +
                          "a\\nb.pem' -out $'" + folder + "a\\nb-pkcs8.pem'\n";
                 }},
        // Keys of other algorithms, whatever their form.
        HintCase{"EcKey", "key.pem", [](EVP_PKEY*) { return testsupport::ecPkcs8Pem(); },
                 [](const std::string& key) {
                   return key + " is an EC key; hybrid zips are opened with RSA keys\n";
                 }},
        HintCase{"Ed25519Key", "key.pem", [](EVP_PKEY*) { return testsupport::ed25519Pkcs8Pem(); },
                 [](const std::string& key) {
                   return key + " is an Ed25519 key; hybrid zips are opened with RSA keys\n";
                 }},
        HintCase{"OpenSshEd25519", "id_ed25519",
                 [](EVP_PKEY*) { return testsupport::openSshPrivatePemOfType("ssh-ed25519"); },
                 [](const std::string& key) {
                   // With the type ssh-ed25519 in the OpenSSH block the answer is about the
                   // algorithm and not the format: converting the file to PKCS #8 would not make
                   // it an RSA key.
                   return key + " is an Ed25519 key; hybrid zips are opened with RSA keys\n";
                 }},
        HintCase{"OpenSshRsa", "id_rsa",
                 [](EVP_PKEY*) { return testsupport::openSshPrivatePemOfType("ssh-rsa"); },
                 [](const std::string& key) {
                   return key +
                          " holds an OpenSSH private key; convert it to PKCS #8 in place with: "
                          "ssh-keygen -p -m PKCS8 -f " +
                          key + "\n";
                 }},
        // Nothing more to say about these.
        HintCase{"OtherText", "key.pem", [](EVP_PKEY*) { return std::string("no key here\n"); },
                 [](const std::string&) { return std::string(); }},
        HintCase{"SshWordsOnly", "notes.txt",
                 [](EVP_PKEY*) { return std::string("ssh-rsa keys are common\n"); },
                 [](const std::string&) { return std::string(); }}),
    [](const testing::TestParamInfo<HintCase>& test) { return std::string(test.param.name); });

// The command a hint offers, pasted into bash as it is shown, makes a key
// that velmora-decrypt opens, also under a name a shell must be told
// exactly.
TEST_F(KeyTroubleTest, TheCommandOfferedMakesAKeyThatOpens) {
  // The cases are local to the test and not parameters because their contents are made from the
  // fixture's own RSA key.
  struct Case {
    std::string file;
    std::string content;
    std::string made;  // the file the command writes, in the folder
  };
  // The second name brings a backslash, a line feed, a space and apostrophes together, to try the
  // quoting in one go. The two both.pem cases share their file names and differ in what comes
  // before the key.
  const Case cases[] = {
      {"key.pem", testsupport::pkcs1Pem(rsa), "key-pkcs8.pem"},
      {"a\\b\nc 'd'.pem", testsupport::pkcs1Pem(rsa), "a\\b\nc 'd'-pkcs8.pem"},
      {"both.pem", testsupport::certificatePem(rsa) + testsupport::pkcs8Pem(rsa), "both-pkcs8.pem"},
      {"both.pem", testsupport::publicKeyPem(rsa) + testsupport::pkcs1Pem(rsa), "both-pkcs8.pem"},
      {"key.pem", "\xEF\xBB\xBF" + testsupport::pkcs8Pem(rsa), "key-nobom.pem"},
  };
  for (const Case& c : cases) {
    // The first 40 characters take in the whole first PEM label, which tells the kinds of content
    // apart in a failure message.
    SCOPED_TRACE(c.content.substr(0, 40));
    const std::string key = dir.write(c.file, c.content);
    const ToolOutcome refused = run(key);
    const std::size_t with = refused.err.find(" with: ");
    ASSERT_NE(with, std::string::npos) << refused.err;
    ASSERT_TRUE(refused.err.ends_with('\n'));
    // The marker " with: " has 7 characters, and the closing line feed is left out as well, which
    // makes 8. For "x with: ls\n", 11 characters with the marker at 1, this takes 11 - 1 - 8 = 2
    // characters from position 8: "ls". The two assertions above keep both numbers in range.
    const std::string command = refused.err.substr(with + 7, refused.err.size() - with - 8);
    // It has to be bash: the name with a line feed is offered in the $'...' form, which not every
    // /bin/sh understands.
    const ToolOutcome converted = testsupport::runTool("/bin/bash", dir.path(), {"-c", command});
    EXPECT_EQ(converted.status, 0) << command << "\n" << converted.err;
    const std::string made = dir.path() + "/" + c.made;
    EXPECT_EQ(run(made).err, wrote());
    // The two both.pem cases make a file of the same name. With it removed, a command that wrote
    // nothing could not pass on the strength of the key left by the case before, and the next run
    // finds the output folder empty again.
    std::filesystem::remove(made);
    std::filesystem::remove(out + "/Docs.zip");
  }
}

// A key through a FIFO (as a process substitution gives it) is read once:
// the hint comes from the bytes read, and the run ends by itself.
TEST_F(KeyTroubleTest, KeyThroughAFifoIsReadOnce) {
  const std::string fifo = dir.path() + "/key.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::TempDir writerDir;
  const std::string pem = writerDir.write("rsa.pem", testsupport::pkcs1Pem(rsa));
  // After -c the command text is followed by $0 and $1, here the key file and the FIFO. The
  // shell's opening of the FIFO waits until the tool opens it to read, so it does not matter which
  // of the two gets there first.
  testsupport::StartedTool writer("/bin/sh", writerDir.path(),
                                  {"-c", "cat \"$0\" > \"$1\"", pem, fifo}, Streams::Files);
  testsupport::StartedTool started(VELMORA_DECRYPT_BINARY, dir.path(), {package, fifo, out},
                                   Streams::Files);
  // A tool that opened the FIFO again for its hint would wait for a writer that has gone. The
  // limit turns such a wait into a failure of this test instead of a hang.
  const std::optional<ToolOutcome> outcome = started.wait(std::chrono::seconds(20));
  ASSERT_TRUE(outcome) << "the run did not end";
  EXPECT_EQ(outcome->status, 1);
  // The name key.fifo has no ".pem" to replace, so the expected output name is the whole path with
  // the new ending, key.fifo-pkcs8.pem.
  EXPECT_EQ(outcome->err,
            std::string(kInvalidFormat) + "velmora-decrypt: hint: " + fifo +
                " holds a PKCS #1 RSA key; convert it to PKCS #8 with: openssl pkcs8 -topk8 "
                "-nocrypt -in " +
                fifo + " -out " + fifo + "-pkcs8.pem\n");
}

// Held in the read of a key whose writer has not finished, the run still
// ends at Ctrl+C, SIGTERM and SIGHUP, with its cancel line.
TEST_F(KeyTroubleTest, SignalsEndTheReadOfAKey) {
  const std::string fifo = dir.path() + "/key.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    testsupport::TempDir writerDir;
    // The shell opens the FIFO on descriptor 3, writes the start of a PEM marker and turns into
    // sleep, which inherits the descriptor. The FIFO thus keeps a writer and the tool's read never
    // meets an end of file. The -- keeps printf from taking the dashes as options.
    testsupport::StartedTool writer(
        "/bin/sh", writerDir.path(),
        {"-c", "exec 3>\"$0\" && printf -- '-----BEGIN PRIV' >&3 && exec sleep 60", fifo},
        Streams::Files);
    testsupport::StartedTool started(VELMORA_DECRYPT_BINARY, dir.path(), {package, fifo, out},
                                     Streams::Files);
    // The tool is reading once the listing is out and the writer, past its
    // write, has become sleep.
    const std::string writerName = "/proc/" + std::to_string(writer.pid()) + "/comm";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // exec keeps the process number, so the name under /proc changes from sh to sleep in the same
    // entry, and it is read with a line feed at its end. If the deadline passes, the loop just
    // ends and the checks below decide.
    while ((started.outputSoFar() != kListing || testsupport::readFile(writerName) != "sleep\n") &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(started.pid(), signal);
    const std::optional<ToolOutcome> outcome = started.wait(std::chrono::seconds(20));
    ASSERT_TRUE(outcome) << "the run did not end";
    // The status is 128 plus the signal's number: 130 for SIGINT, 143 for SIGTERM and 129 for
    // SIGHUP.
    EXPECT_EQ(outcome->status, 128 + signal);
    // The cancel line stands alone: the piece of a key read so far is not judged, so there is
    // neither a format line nor a hint.
    EXPECT_EQ(outcome->err, "velmora-decrypt: decryption cancelled\n");
  }
}

// A script hands the passphrase over on a descriptor: the first line of
// what it writes there.
struct DescriptorCase {
  const char* name;
  std::string written;  // into the pipe
  const char* fd;       // given to --passphrase-fd; the pipe is on 0 and on 3
  int status;
  const char* error;  // nothing: the file is written
};

class PassphraseFdTest : public KeyTroubleTest,
                         public testing::WithParamInterface<DescriptorCase> {};

TEST_P(PassphraseFdTest, ReadsTheFirstLine) {
  const DescriptorCase& c = GetParam();
  const std::string key = dir.write("key.pem", testsupport::encryptedPkcs8Pem(rsa, "the secret"));
  // In the script $0 is the tool, $1 the text for the pipe, $2 the descriptor and the rest its
  // arguments. printf %s adds no line feed, so a case decides itself how its text ends, and 3<&0
  // puts the same pipe on descriptor 3. The status is that of the tool, the last command of the
  // pipeline.
  const ToolOutcome outcome = testsupport::runTool(
      "/bin/sh", dir.path(),
      {"-c", "printf %s \"$1\" | \"$0\" --passphrase-fd \"$2\" \"$3\" \"$4\" \"$5\" 3<&0",
       VELMORA_DECRYPT_BINARY, c.written, c.fd, package, key, out});
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.err, c.error == nullptr ? wrote() : std::string(c.error));
  EXPECT_EQ(outcome.out, kListing);
}

// A line feed, a carriage return with a line feed, or the end of the data may close the
// passphrase, and none of them counts as part of it. An empty pipe is a wrong passphrase and not a
// read error; the read error comes from descriptor 7, which the script leaves unopened.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassphraseFdTest,
    testing::Values(DescriptorCase{"StandardInput", "the secret\n", "0", 0, nullptr},
                    DescriptorCase{"OtherDescriptor", "the secret\n", "3", 0, nullptr},
                    DescriptorCase{"OnlyTheFirstLine", "the secret\nsomething else\n", "0", 0,
                                   nullptr},
                    DescriptorCase{"CrlfLineEnd", "the secret\r\n", "0", 0, nullptr},
                    DescriptorCase{"NoLineEnd", "the secret", "0", 0, nullptr},
                    DescriptorCase{"WrongPassphrase", "the Secret\n", "0", 1,
                                   "velmora-decrypt: wrong passphrase for the private key\n"},
                    DescriptorCase{"NothingWritten", "", "0", 1,
                                   "velmora-decrypt: wrong passphrase for the private key\n"},
                    DescriptorCase{"DescriptorNotOpen", "the secret\n", "7", 1,
                                   "velmora-decrypt: read passphrase from descriptor 7: bad file "
                                   "descriptor\n"}),
    [](const testing::TestParamInfo<DescriptorCase>& test) {
      return std::string(test.param.name);
    });

TEST_F(KeyTroubleTest, PassphraseDescriptorMustBeANumber) {
  const std::string usage =
      "usage: velmora-decrypt [-q] [--passphrase-fd N] [--] PACKAGE KEYFILE OUTDIR\n";
  // The last value, 99999999999, is made of digits only but is beyond a 32-bit descriptor number,
  // and is refused like a word or a negative number.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--passphrase-fd"}, "velmora-decrypt: option --passphrase-fd needs a descriptor number\n"},
      {{"--passphrase-fd", "x"}, "velmora-decrypt: invalid descriptor for --passphrase-fd: x\n"},
      {{"--passphrase-fd=-1"}, "velmora-decrypt: invalid descriptor for --passphrase-fd: -1\n"},
      {{"--passphrase-fd", "99999999999"},
       "velmora-decrypt: invalid descriptor for --passphrase-fd: 99999999999\n"},
  };
  for (const auto& [options, error] : cases) {
    SCOPED_TRACE(error);
    // No key.pem is written for this test. The arguments are expected to be refused with status 2
    // and the usage line, before a missing key could make a difference.
    std::vector<std::string> args = {package, "key.pem", out};
    args.insert(args.begin(), options.begin(), options.end());
    // An option without its value can only be tested at the end of the line. In front, it would
    // take the package's path as its value and give the error for an invalid descriptor instead.
    if (options.size() == 1 && options[0] == "--passphrase-fd") {
      args = {package, "key.pem", out, "--passphrase-fd"};
    }
    const ToolOutcome outcome = testsupport::runTool(VELMORA_DECRYPT_BINARY, dir.path(), args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, error + usage);
  }
}

// On a terminal the person is asked, with echo off: what is typed never
// shows, and the terminal echoes again afterwards.
constexpr const char* kSecret = "the secret";

// The base fixture is complete before these members are initialised, so the folder and the RSA key
// are there to write the protected key with.
class PassphrasePromptTest : public KeyTroubleTest {
 protected:
  std::string key = dir.write("key.pem", testsupport::encryptedPkcs8Pem(rsa, kSecret));
  std::string prompt = "Passphrase for " + key + ": ";
};

TEST_F(PassphrasePromptTest, AsksOnTheTerminal) {
  const std::pair<std::string, std::string> cases[] = {
      {"the secret\n", "velmora-decrypt: wrote " + out + "/Docs.zip\r\n"},
      {"the Secret\n", "velmora-decrypt: wrong passphrase for the private key\r\n"},
  };
  for (const auto& [typed, last] : cases) {
    SCOPED_TRACE(typed);
    testsupport::StartedTool started(VELMORA_DECRYPT_BINARY, dir.path(), {package, key, out},
                                     Streams::ErrorOnLineTerminal);
    // Nothing is typed before the prompt shows: until then the echo may still be on, and the
    // passphrase would appear among the output.
    ASSERT_TRUE(started.awaitOnTerminal(prompt)) << "no prompt";
    started.typeOnTerminal(typed);
    const std::optional<ToolOutcome> outcome = started.wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, last.starts_with("velmora-decrypt: wrote") ? 0 : 1);
    // The comparison is of all that reached the terminal, so an echoed passphrase would make it
    // fail. The line break after the prompt comes from the tool, since the person's Enter is not
    // echoed either.
    EXPECT_EQ(outcome->err, prompt + "\r\n" + last);
    EXPECT_EQ(outcome->out, kListing);
    EXPECT_TRUE(started.terminalEchoes());
  }
}

TEST_F(PassphrasePromptTest, DescriptorTakesThePlaceOfTheTerminal) {
  testsupport::StartedTool started(VELMORA_DECRYPT_BINARY, dir.path(),
                                   {"--passphrase-fd", "5", package, key, out},
                                   Streams::ErrorOnLineTerminal);
  const std::optional<ToolOutcome> outcome = started.wait();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 1);
  // A terminal is there, but no prompt comes before the error: a descriptor that cannot be read
  // does not make the tool fall back to asking.
  EXPECT_EQ(outcome->err,
            "velmora-decrypt: read passphrase from descriptor 5: bad file descriptor\r\n");
}

// A signal while the person is being asked ends the run as any other
// signal does, and the terminal gets its echo back first.
TEST_F(PassphrasePromptTest, SignalWhileAskingRestoresTheTerminal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    testsupport::StartedTool started(VELMORA_DECRYPT_BINARY, dir.path(), {package, key, out},
                                     Streams::ErrorOnLineTerminal);
    ASSERT_TRUE(started.awaitOnTerminal(prompt)) << "no prompt";
    // Looked at once, without waiting, so it holds only if the tool turns the echo off before it
    // writes the prompt.
    EXPECT_FALSE(started.terminalEchoes());
    kill(started.pid(), signal);
    const std::optional<ToolOutcome> outcome = started.wait(std::chrono::seconds(20));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 128 + signal);
    EXPECT_EQ(outcome->err, prompt + "\r\nvelmora-decrypt: decryption cancelled\r\n");
    EXPECT_TRUE(started.terminalEchoes());
  }
}

// bash gives the terminal its own settings back when a job stops, so after
// fg the echo is on unless the program turns it off again. dash leaves the
// terminal as the job left it, so its prompt has no echo unless the program
// gave the settings back before it stopped. The prompt asks anew after fg:
// the terminal dropped what was typed before Ctrl+Z.
TEST_F(PassphrasePromptTest, EchoStaysOffAcrossStopAndContinue) {
  // With line editing, bash would turn the terminal's echo off at its own prompt and show the keys
  // itself, and the checks for echo at the shell's prompt would fail; hence --noediting. The -i
  // makes each shell interactive, with the job control that Ctrl+Z and fg need.
  const std::vector<std::vector<std::string>> shells = {
      {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"}, {"/bin/dash", "-i"}};
  for (const std::vector<std::string>& shell : shells) {
    SCOPED_TRACE(shell[0]);
    // env starts from an empty environment, so the machine's own settings do not reach the shell.
    // PS1 is the text awaited below, and HOME is the test's folder.
    std::vector<std::string> args = {"-i", "PATH=/usr/bin:/bin", "TERM=dumb", "PS1=$ ",
                                     "HOME=" + dir.path()};
    args.insert(args.end(), shell.begin(), shell.end());
    testsupport::StartedTool started("/usr/bin/env", dir.path(), args, Streams::AllOnLineTerminal);
    ASSERT_TRUE(started.awaitOnTerminal("$ ")) << "no shell prompt";
    started.typeOnTerminal("'" VELMORA_DECRYPT_BINARY "' '" + package + "' '" + key + "' '" + out +
                           "'\n");
    ASSERT_TRUE(started.awaitNextOnTerminal(prompt)) << "no passphrase prompt";
    ASSERT_TRUE(started.awaitTerminalEchoes(false));

    // The terminal itself turns this byte into SIGTSTP for the job in the foreground, so it stops
    // the tool as a person at the keyboard would.
    started.typeOnTerminal("\x1a");  // Ctrl+Z
    ASSERT_TRUE(started.awaitNextOnTerminal("Stopped"));
    EXPECT_TRUE(started.awaitTerminalEchoes(true)) << "no echo at the shell's prompt";

    started.typeOnTerminal("fg\n");
    // The prompt has been on the terminal once already, so this has to find a new one, written
    // after fg. The passphrase is typed only then.
    ASSERT_TRUE(started.awaitNextOnTerminal(prompt)) << "not asked again";
    EXPECT_TRUE(started.awaitTerminalEchoes(false)) << "echo on after fg";
    started.typeOnTerminal(std::string(kSecret) + "\n");
    EXPECT_TRUE(started.awaitNextOnTerminal("velmora-decrypt: wrote " + out + "/Docs.zip\r\n"));
    EXPECT_TRUE(started.awaitTerminalEchoes(true));
    started.typeOnTerminal("exit\n");
    const std::optional<ToolOutcome> outcome = started.wait(std::chrono::seconds(20));
    ASSERT_TRUE(outcome) << "the shell did not end";
    // All three streams are on the terminal, so this output is the whole session, and the
    // passphrase must not be in it even once.
    EXPECT_EQ(outcome->out.find(kSecret), std::string::npos) << outcome->out;
    // The next shell runs the same command, and its tool should find the output folder as empty as
    // the first did.
    std::filesystem::remove(out + "/Docs.zip");
  }
}

// Every way a signal takes the program out of its prompt: the terminal has
// its echo back once it has ended.
struct LeavingCase {
  const char* name;
  bool keygen;        // velmora-keygen --passphrase, else velmora-decrypt
  const char* typed;  // a key that sends the signal, or nothing: kill()
  int signal;
  const char* after;  // what follows the prompt on the terminal
};

class LeavingThePromptTest : public PassphrasePromptTest,
                             public testing::WithParamInterface<LeavingCase> {};

TEST_P(LeavingThePromptTest, GivesTheTerminalBack) {
  const LeavingCase& c = GetParam();
  // Only velmora-keygen is given this path, but both tools go through the same checks at the end:
  // no output in the folder and no new key.
  const std::string newKey = dir.path() + "/new.pem";
  const std::vector<std::string> args =
      c.keygen ? std::vector<std::string>{"--passphrase", "-b", "2048", "-o", newKey}
               : std::vector<std::string>{package, key, out};
  const std::string asked = c.keygen ? "Passphrase for the new key: " : prompt;
  testsupport::StartedTool started(c.keygen ? VELMORA_KEYGEN_BINARY : VELMORA_DECRYPT_BINARY,
                                   dir.path(), args, Streams::ErrorOnLineTerminal);
  ASSERT_TRUE(started.awaitOnTerminal(asked)) << "no prompt";
  // The echo must be seen off before the signal goes out; otherwise finding it on at the end would
  // not show that the tool had put it back.
  ASSERT_TRUE(started.awaitTerminalEchoes(false));
  if (c.typed != nullptr) {
    started.typeOnTerminal(c.typed);
  } else {
    kill(started.pid(), c.signal);
  }
  const std::optional<ToolOutcome> outcome = started.wait(std::chrono::seconds(20));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 128 + c.signal);
  // An empty ending means that nothing at all follows the prompt, not even a line break.
  EXPECT_EQ(outcome->err, asked + c.after);
  EXPECT_TRUE(started.terminalEchoes());
  EXPECT_TRUE(std::filesystem::is_empty(out));
  EXPECT_FALSE(std::filesystem::exists(newKey));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LeavingThePromptTest,
    testing::Values(LeavingCase{"DecryptQuitKey", false, "\x1c", SIGQUIT, ""},
                    LeavingCase{"DecryptUsr1", false, nullptr, SIGUSR1, ""},
                    LeavingCase{"DecryptAlarm", false, nullptr, SIGALRM, ""},
                    LeavingCase{"KeygenCtrlC", true, "\x03", SIGINT,
                                "\r\nvelmora-keygen: key generation cancelled\r\n"},
                    LeavingCase{"KeygenTerm", true, nullptr, SIGTERM,
                                "\r\nvelmora-keygen: key generation cancelled\r\n"},
                    LeavingCase{"KeygenQuitKey", true, "\x1c", SIGQUIT, ""}),
    [](const testing::TestParamInfo<LeavingCase>& test) { return std::string(test.param.name); });

}  // namespace
