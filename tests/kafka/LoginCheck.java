// Whether the Apache Kafka Java client logs in to a listener and reads the cluster's brokers there,
// for the readiness of the secure test node on Kafka 4, to which kcat (on Debian's librdkafka
// 2.0.2) cannot log in with SCRAM. Exits 0 when the brokers came within 10 s, 1 otherwise.
//
//   java -cp "<kafka libs>/*" LoginCheck.java BOOTSTRAP [NAME=VALUE ...]

import java.util.Properties;
import java.util.concurrent.TimeUnit;

import org.apache.kafka.clients.admin.Admin;
import org.apache.kafka.clients.admin.AdminClientConfig;

public class LoginCheck {
  public static void main(String[] args) throws Exception {
    Properties props = new Properties();
    props.put(AdminClientConfig.BOOTSTRAP_SERVERS_CONFIG, args[0]);
    props.put(AdminClientConfig.REQUEST_TIMEOUT_MS_CONFIG, "5000");
    props.put(AdminClientConfig.DEFAULT_API_TIMEOUT_MS_CONFIG, "10000");
    for (int i = 1; i < args.length; i++) {
      int eq = args[i].indexOf('=');
      props.put(args[i].substring(0, eq), args[i].substring(eq + 1));
    }
    try (Admin admin = Admin.create(props)) {
      int brokers = admin.describeCluster().nodes().get(10, TimeUnit.SECONDS).size();
      System.out.println(brokers + " broker(s)");
    } catch (Exception e) {
      System.err.println(e);
      System.exit(1);
    }
  }
}
