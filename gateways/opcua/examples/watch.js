#!/usr/bin/env node
"use strict";
// A plain OPC UA client of the gateway: lists the stations' values, then
// prints every change for a while.
//   node examples/watch.js ENDPOINT [--user NAME --password PW] [--none] [--seconds N]
const {
  OPCUAClient,
  MessageSecurityMode,
  SecurityPolicy,
  UserTokenType,
  AttributeIds,
  ClientSubscription,
  ClientMonitoredItemGroup,
  TimestampsToReturn,
} = require("node-opcua");

async function main(argv) {
  const endpoint = argv[0];
  const opt = (name) => {
    const i = argv.indexOf(name);
    return i > 0 ? argv[i + 1] : undefined;
  };
  if (!endpoint || endpoint.startsWith("-")) {
    console.error("Usage: watch.js ENDPOINT [--user NAME --password PW] [--none] [--seconds N]");
    process.exit(2);
  }
  const none = argv.includes("--none");
  const client = OPCUAClient.create({
    endpointMustExist: false,
    securityMode: none ? MessageSecurityMode.None : MessageSecurityMode.SignAndEncrypt,
    securityPolicy: none ? SecurityPolicy.None : SecurityPolicy.Basic256Sha256,
    connectionStrategy: { maxRetry: 1 },
  });
  await client.connect(endpoint);
  const user = opt("--user");
  const session = await client.createSession(
    user ? { type: UserTokenType.UserName, userName: user, password: opt("--password") || "" } : undefined,
  );
  const ns = (await session.readNamespaceArray()).indexOf("urn:quovelle:vididada:items");
  const nodes = [];
  const stations = await session.browse(`ns=${ns};s=Folder:STATIONS`);
  for (const station of stations.references) {
    const children = await session.browse(station.nodeId);
    for (const child of children.references) {
      if (child.nodeClass !== 2) continue; // variables only (not the Status folder)
      nodes.push({ name: `${station.browseName.name}/${child.browseName.name}`, nodeId: child.nodeId });
    }
  }
  const values = await session.read(nodes.map((n) => ({ nodeId: n.nodeId, attributeId: AttributeIds.Value })));
  nodes.forEach((n, i) => {
    const dv = values[i];
    console.log(`${n.name}\t${dv.value.value}\t${dv.statusCode.name}\t${dv.sourceTimestamp?.toISOString() ?? ""}`);
  });
  const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: 250,
    requestedMaxKeepAliveCount: 10,
    requestedLifetimeCount: 100,
    publishingEnabled: true,
  });
  const group = await ClientMonitoredItemGroup.create(
    subscription,
    nodes.map((n) => ({ nodeId: n.nodeId, attributeId: AttributeIds.Value })),
    { samplingInterval: 0, queueSize: 1000, discardOldest: false },
    TimestampsToReturn.Both,
  );
  // The first notification of each item is its value as listed above.
  const listed = new Set();
  group.on("changed", (_item, dv, index) => {
    if (!listed.has(index)) {
      listed.add(index);
      return;
    }
    console.log(`change ${nodes[index].name}\t${dv.value.value}\t${dv.statusCode.name}`);
  });
  await new Promise((r) => setTimeout(r, Number(opt("--seconds") || 30) * 1000));
  await subscription.terminate();
  await session.close();
  await client.disconnect();
}

main(process.argv.slice(2)).catch((err) => {
  console.error(`watch.js: ${err.message}`);
  process.exit(1);
});
