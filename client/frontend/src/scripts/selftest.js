// The page's part of the self-test (the program `orvanlink-selftest`), which runs only when the
// program offers it: the round trip through the bridge, the page policy as it arrived, an image
// of another origin (it must not load) and a device photo through the program (it must).

import { errText, hasSelfTest, selfTestPlan, selfTestResult } from './program.js';

// The natural width of the image at `src`, or -1 when it does not load within 15 s.
function imageWidth(src) {
  return new Promise((resolve) => {
    const img = new Image();
    const timer = setTimeout(() => resolve(-1), 15000);
    img.onload = () => {
      clearTimeout(timer);
      resolve(img.naturalWidth);
    };
    img.onerror = () => {
      clearTimeout(timer);
      resolve(-1);
    };
    img.src = src;
  });
}

export async function runSelfTest() {
  if (!hasSelfTest()) return;
  const report = {};
  try {
    const plan = await selfTestPlan();
    try {
      const r = await fetch('/index.html', { cache: 'no-store' });
      report.policy = r.headers.get('content-security-policy') || '';
    } catch (e) {
      report.policy = 'tidak terbaca: ' + errText(e);
    }
    report.direct = await imageWidth(plan.direct_url);
    report.photo = await imageWidth(plan.photo_url);
  } catch (e) {
    report.error = errText(e);
  }
  await selfTestResult(JSON.stringify(report)).catch(() => {});
}
