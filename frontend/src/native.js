// Calls into the bound Decryptor service that the window shell publishes as
// window.native.backend.Decryptor. Each one is looked up only when called, so
// loading and drawing the page needs nothing of the bridge.

function decryptor() {
  return window.native.backend.Decryptor;
}

export function SelectEncryptedFile(...args) {
  return decryptor().SelectEncryptedFile(...args);
}

export function SelectPrivateKeyFile(...args) {
  return decryptor().SelectPrivateKeyFile(...args);
}

export function SelectOutputDirectory(...args) {
  return decryptor().SelectOutputDirectory(...args);
}

export function DecryptHybridZip(...args) {
  return decryptor().DecryptHybridZip(...args);
}
