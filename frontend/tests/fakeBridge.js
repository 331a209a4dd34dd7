import { vi } from "vitest";

// A promise whose settling the test controls, to hold a call pending.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Installs a stand-in for the service the window shell publishes. Each
// operation is a mock; tests queue its answers with mockResolvedValueOnce etc.
export function installFakeDecryptor() {
  const decryptor = {
    SelectEncryptedFile: vi.fn(),
    SelectPrivateKeyFile: vi.fn(),
    SelectOutputDirectory: vi.fn(),
    DecryptHybridZip: vi.fn(),
  };
  window.native = { backend: { Decryptor: decryptor } };
  return decryptor;
}

export function removeFakeDecryptor() {
  delete window.native;
}
