// An Electron Forge configuration for an app that uses the package: koffi's
// *.node module unpacked by the plugin, the SDK's libraries by unpackDir
// (node/README.md, "Electron").
module.exports = {
  packagerConfig: { asar: { unpackDir: '**/node_modules/kestrin-member-service/prebuilds' } },
  plugins: [{ name: '@electron-forge/plugin-auto-unpack-natives', config: {} }],
};
