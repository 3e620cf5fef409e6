// Creates a topic of one partition and one replica with settings of its own, as the Apache Kafka
// Java admin client does, for the tests of what a topic's settings panel shows.
//
//   java -cp "<kafka libs>/*" TopicCreator.java BOOTSTRAP TOPIC [NAME=VALUE ...]

import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Properties;

import org.apache.kafka.clients.admin.Admin;
import org.apache.kafka.clients.admin.NewTopic;

public class TopicCreator {
  public static void main(String[] args) throws Exception {
    Properties props = new Properties();
    props.put("bootstrap.servers", args[0]);
    Map<String, String> settings = new HashMap<>();
    for (int i = 2; i < args.length; ++i) {
      int at = args[i].indexOf('=');
      settings.put(args[i].substring(0, at), args[i].substring(at + 1));
    }
    try (Admin admin = Admin.create(props)) {
      NewTopic topic = new NewTopic(args[1], 1, (short) 1).configs(settings);
      admin.createTopics(List.of(topic)).all().get();
    }
  }
}
