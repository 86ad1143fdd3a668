"use strict";
// The OPC UA server: the address space Objects/Quovelle/{Stations,Global}
// over the items that DecoderLink follows, security, users and writes.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const {
  OPCUAServer,
  OPCUACertificateManager,
  SecurityPolicy,
  MessageSecurityMode,
  Variant,
  DataValue,
  DataType,
  StatusCodes,
  WellKnownRoles,
  PermissionType,
  AccessLevelFlag,
  makeRoles,
} = require("node-opcua");
const { DecoderLink } = require("./decoder_link");
const {
  splitItemKey,
  nodeIdString,
  folderIdString,
  variantOfText,
  textOfWrittenValue,
  canonicalKey,
} = require("./mapping");
const { checkUser } = require("./users");

const kNamespaceUri = "urn:quovelle:vididada:items";
// Connections and sessions the server takes at once.
const kMaxConnections = 100;

const kReadAll = PermissionType.Browse | PermissionType.Read | PermissionType.ReceiveEvents;

class Gateway {
  // `settings`: see config.js.
  constructor(settings) {
    this.settings = settings;
    this.nodes = new Map(); // canonical key -> { variable, text, dataValue }
    this.folders = new Map(); // browse path text -> folder node
    this.users = new Map(); // user name -> rights of its last log-in
    this.link = new DecoderLink({
      runtimeDir: settings.runtimeDir,
      minDelayMs: settings.reconnectMinMs,
      maxDelayMs: settings.reconnectMaxMs,
      aliveIntervalMs: settings.aliveIntervalMs,
      listIntervalMs: settings.listIntervalMs,
    });
    this.log = settings.log || ((text) => console.log(`qvopcua: ${text}`));
  }

  async start() {
    const s = this.settings;
    fs.mkdirSync(s.pkiDir, { recursive: true, mode: 0o700 });
    const serverCertificateManager = new OPCUACertificateManager({
      rootFolder: s.pkiDir,
      automaticallyAcceptUnknownCertificate: false,
      disableFileWatchers: true, // see _watchTrustLists
    });
    const userCertificateManager = new OPCUACertificateManager({
      rootFolder: path.join(s.pkiDir, "user"),
      automaticallyAcceptUnknownCertificate: false,
      disableFileWatchers: true,
    });
    const securityPolicies = [SecurityPolicy.Basic256Sha256];
    const securityModes = [MessageSecurityMode.SignAndEncrypt];
    if (s.allowSecurityNone) {
      securityPolicies.push(SecurityPolicy.None);
      securityModes.push(MessageSecurityMode.None);
    }
    this.server = new OPCUAServer({
      port: s.port,
      hostname: s.hostname,
      resourcePath: s.resourcePath,
      securityPolicies,
      securityModes,
      allowAnonymous: s.allowAnonymous,
      serverCertificateManager,
      userCertificateManager,
      buildInfo: { productName: "qvopcua", softwareVersion: s.version, manufacturerName: "Quovelle" },
      serverInfo: { applicationName: { text: "QV EUMETSAT Decode OPC UA gateway", locale: "en" } },
      maxConnectionsPerEndpoint: kMaxConnections,
      serverCapabilities: { minSupportedSampleRate: 0, maxSessions: kMaxConnections },
      userManager: {
        isValidUserAsync: (user, password, callback) => {
          this._login(user, password).then(
            (ok) => callback(null, ok),
            (err) => {
              this.log(`log-in of ${user} failed: ${err.message}`);
              callback(null, false);
            },
          );
        },
        getUserRoles: (user) => {
          const rights = this.users.get(user);
          return makeRoles(
            rights && rights.decoderFull ? "AuthenticatedUser;Operator" : "AuthenticatedUser",
          );
        },
      },
    });
    await this.server.initialize();
    this._buildFolders();
    this.link.on("log", (text) => this.log(text));
    this.link.on("items", (keys) => keys.forEach((k) => this._ensureNode(k)));
    this.link.on("value", (key, text, at) => this._setValue(key, text, at));
    this.link.on("disconnected", () => this._markAll(StatusCodes.BadCommunicationError));
    await this.server.start();
    this._watchTrustLists([serverCertificateManager, userCertificateManager]);
    this.link.start();
    this.log(`serving ${this.endpointUrl()}`);
  }

  endpointUrl() {
    return this.server.getEndpointUrl();
  }

  // The SDK can follow the PKI folders through file-system events, but it
  // missed a move into trusted/certs under load, and a reload while its
  // watchers close did not always finish; so its watchers are off and the
  // folders that decide trust are looked at once a second instead: a change
  // in any of them (a file moved in or out, or rewritten) reloads that
  // manager's lists from the folders.
  _watchTrustLists(managers) {
    const folders = (m) => [m.trustedFolder, m.crlFolder, m.issuersCertFolder, m.issuersCrlFolder];
    const stamp = (m) =>
      folders(m)
        .map((dir) => {
          try {
            return fs
              .readdirSync(dir)
              .map((name) => {
                const st = fs.statSync(path.join(dir, name), { throwIfNoEntry: false });
                return st ? `${name}:${st.size}:${st.mtimeMs}` : name;
              })
              .sort()
              .join("|");
          } catch {
            return "";
          }
        })
        .join("#");
    const stamps = managers.map(stamp);
    let busy = false;
    this._trustTimer = setInterval(async () => {
      if (busy) return;
      busy = true;
      try {
        for (let i = 0; i < managers.length; ++i) {
          const now = stamp(managers[i]);
          if (now === stamps[i]) continue;
          stamps[i] = now;
          await managers[i].reloadCertificates();
          this.log(`certificates in ${managers[i].rootDir} reloaded`);
        }
      } catch (err) {
        this.log(`certificates cannot be reloaded: ${err.message}`);
      } finally {
        busy = false;
      }
    }, this.settings.trustCheckMs || 1000);
    this._trustTimer.unref();
  }

  async stop() {
    clearInterval(this._trustTimer);
    this.link.stop();
    if (this.server) await this.server.shutdown(0);
  }

  async _login(user, password) {
    const result = await checkUser(this.settings.qvusers, user, password);
    if (!result.ok) {
      this.log(`log-in refused for ${user}`);
      return false;
    }
    this.users.set(user, result);
    return true;
  }

  _buildFolders() {
    const addressSpace = this.server.engine.addressSpace;
    this.namespace = addressSpace.registerNamespace(kNamespaceUri);
    const root = this.namespace.addFolder(addressSpace.rootFolder.objects, {
      browseName: "Quovelle",
      nodeId: "s=Quovelle",
    });
    this.folders.set("", root);
    this._folder(["Stations"]);
    this._folder(["Global"]);
  }

  _folder(parts) {
    const key = parts.join("\u0000");
    let folder = this.folders.get(key);
    if (folder) return folder;
    const parent = this._folder(parts.slice(0, -1));
    const name = parts[parts.length - 1];
    folder = this.namespace.addFolder(parent, { browseName: name, nodeId: "s=" + folderIdString(parts) });
    this.folders.set(key, folder);
    return folder;
  }

  // The variable of an item, made on first sight; null for a key no node
  // can stand for (reported once).
  _ensureNode(key) {
    const canonical = canonicalKey(key);
    const known = this.nodes.get(canonical);
    if (known !== undefined) return known;
    try {
      return this._makeNode(key, canonical);
    } catch (err) {
      this.log(`no node for item ${JSON.stringify(key)}: ${err.message.split("\n")[0]}`);
      this.nodes.set(canonical, null);
      return null;
    }
  }

  _makeNode(key, canonical) {
    const where = splitItemKey(key);
    if (!where) throw new Error("not an item name");
    const folder = this._folder(where.path.slice(0, -1));
    const writable = this.settings.allowWrites;
    const rolePermissions = [
      { roleId: WellKnownRoles.Anonymous, permissions: kReadAll },
      { roleId: WellKnownRoles.AuthenticatedUser, permissions: kReadAll },
      {
        roleId: WellKnownRoles.Operator,
        permissions: kReadAll | (writable ? PermissionType.Write : 0),
      },
    ];
    const access = AccessLevelFlag.CurrentRead | (writable ? AccessLevelFlag.CurrentWrite : 0);
    const variable = this.namespace.addVariable({
      componentOf: folder,
      browseName: where.name,
      nodeId: "s=" + nodeIdString(key),
      dataType: "BaseDataType",
      valueRank: -1,
      minimumSamplingInterval: 0,
      accessLevel: access,
      userAccessLevel: access,
      rolePermissions,
    });
    const textProperty = this.namespace.addVariable({
      propertyOf: variable,
      browseName: "Text",
      nodeId: "s=" + nodeIdString(key) + ".Text",
      dataType: "String",
      minimumSamplingInterval: 0,
      rolePermissions,
    });
    const node = { key, variable, textProperty, text: null };
    variable.setValueFromSource(new Variant({ dataType: DataType.Null }), StatusCodes.BadWaitingForInitialData);
    textProperty.setValueFromSource(new Variant({ dataType: DataType.Null }), StatusCodes.BadWaitingForInitialData);
    if (writable) {
      // The write goes to the decoder, and the node takes the value only when
      // it comes back as the decoder's change: a refused write leaves it alone.
      variable.writeValue = (context, dataValue, ...rest) => {
        const callback = rest[rest.length - 1];
        const indexRange = rest.length > 1 ? rest[0] : null;
        if (!variable.isWritable(context) || !variable.isUserWritable(context)) {
          callback(null, StatusCodes.BadUserAccessDenied);
        } else if (indexRange && !(typeof indexRange.isEmpty === "function" && indexRange.isEmpty())) {
          callback(null, StatusCodes.BadIndexRangeInvalid);
        } else {
          this._write(node, dataValue).then(
            (status) => callback(null, status),
            () => callback(null, StatusCodes.BadCommunicationError),
          );
        }
      };
    }
    this.nodes.set(canonical, node);
    return node;
  }

  _setValue(key, text, at) {
    const node = this._ensureNode(key);
    if (!node) return;
    const variant = variantOfText(text);
    if (variant === null) {
      if (node.text) {
        // A decoder that came back without the value (restarted without its
        // saved items): the last value stays, as no longer current.
        const last = node.variable.readValue().value;
        this._publish(node, last, StatusCodes.UncertainLastUsableValue, at, node.text);
      } else {
        // The decoder has the item but no value yet.
        this._publish(node, new Variant({ dataType: DataType.Null }), StatusCodes.BadWaitingForInitialData, at);
      }
      return;
    }
    node.text = text;
    const value =
      variant.type === "Double"
        ? new Variant({ dataType: DataType.Double, value: variant.value })
        : new Variant({ dataType: DataType.String, value: variant.value });
    this._publish(node, value, StatusCodes.Good, at, text);
  }

  // SourceTimestamp: when the decoder stored the value (`at`);
  // ServerTimestamp: when the gateway received it.  (setValueFromSource
  // would give both the source's time; this is what it does otherwise.)
  _publish(node, variant, status, at, text) {
    const received = new Date();
    const stamped = (value) =>
      new DataValue({ value, statusCode: status, sourceTimestamp: at || received, serverTimestamp: received });
    node.variable._internal_set_dataValue(stamped(variant));
    const textVariant =
      text === undefined
        ? new Variant({ dataType: DataType.Null })
        : new Variant({ dataType: DataType.String, value: text });
    node.textProperty._internal_set_dataValue(stamped(textVariant));
  }

  // The decoder is gone: every value stays, marked as no longer current.
  _markAll(status) {
    const now = new Date();
    for (const node of this.nodes.values()) {
      if (!node) continue;
      const current = node.variable.readValue();
      node.variable.setValueFromSource(current.value, status, now);
      const text = node.textProperty.readValue();
      node.textProperty.setValueFromSource(text.value, status, now);
    }
  }

  async _write(node, dataValue) {
    const text = textOfWrittenValue(dataValue.value ? dataValue.value.value : undefined);
    if (text === null) return StatusCodes.BadTypeMismatch;
    if (text === "") return StatusCodes.BadOutOfRange;
    if (!this.link.isConnected) return StatusCodes.BadCommunicationError;
    const taken = await this.link.write(node.key, text);
    return taken ? StatusCodes.Good : StatusCodes.BadNotWritable;
  }
}

module.exports = { Gateway, kNamespaceUri };
