// What a page gets when it asks for the camera and microphone and the rest,
// posted to the stand-in's /report.
"use strict";

async function askForMedia(label) {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({ video: true, audio: true });
    const tracks = stream.getTracks().map((track) => track.kind).sort();
    stream.getTracks().forEach((track) => track.stop());
    await report("/report", { kind: "media", label: label, outcome: "stream", tracks: tracks });
  } catch (error) {
    await report("/report", { kind: "media", label: label, outcome: "error", name: error.name });
  }
}

function settle(promise) {
  return promise.then((value) => ({ outcome: "granted", value: String(value) }),
                      (error) => ({ outcome: "error", name: error.name || String(error.code) }));
}

async function askForTheRest() {
  // First, while the key press still counts as the user's gesture.
  const screen = navigator.mediaDevices.getDisplayMedia
    ? await settle(navigator.mediaDevices.getDisplayMedia({ video: true })) : { outcome: "absent" };
  const notification = typeof Notification === "function"
    ? { outcome: await Notification.requestPermission() } : { outcome: "absent" };
  const place = await new Promise((resolve) => {
    if (!navigator.geolocation) return resolve({ outcome: "absent" });
    navigator.geolocation.getCurrentPosition(() => resolve({ outcome: "granted" }),
                                             (error) => resolve({ outcome: "error", name: String(error.code) }),
                                             { timeout: 10000 });
  });
  const devices = await navigator.mediaDevices.enumerateDevices();
  await report("/report", {
    kind: "rest",
    notification: notification,
    screen: screen,
    place: place,
    // Devices carry their names only once the page may know them: after the
    // camera was allowed, or with the device-information permission.
    labelled: devices.filter((device) => device.label !== "").length,
  });
}
